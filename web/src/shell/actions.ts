// The shell's actions that belong to modules of their own (sessions, HAR
// export, settings, updates). Each module registers its action when it
// arrives; until then the shell shows the control disabled.

export interface ShellActions {
  openSession?: () => void;
  saveSession?: () => void;
  exportHar?: () => void;
  openSettings?: (section: string) => void;
}

export const shellActions: ShellActions = {};

/** What the update chip needs of the updater; none until the updater registers. */
export interface UpdateSlot {
  available: () => string | null;
  open: () => void;
}

export const updateSlot: { current: UpdateSlot | null } = { current: null };
