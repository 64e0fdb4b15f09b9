// Whether the settings dialog is open, and at which section. Registers the
// shell's openSettings action when the module loads.

import { shellActions } from '../shell/actions';

export interface DialogState {
  section: string;
  /** Counts openings, so each one builds the dialog afresh. */
  opening: number;
}

let state: DialogState | null = null;
let openings = 0;
const listeners = new Set<() => void>();

function announce(next: DialogState | null): void {
  state = next;
  for (const l of [...listeners]) l();
}

export const settingsDialog = {
  get: (): DialogState | null => state,
  open: (section = 'appearance'): void => announce({ section, opening: ++openings }),
  close: (): void => announce(null),
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
};

shellActions.openSettings = (section) => settingsDialog.open(section || 'appearance');
