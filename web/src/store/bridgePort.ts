// The one place where the page's models meet the shell bridge; everything else
// takes a BridgePort, so tests can hand in a fake.

import * as core from '../core/bridge';

export interface SaveDialogOptions {
  defaultPath: string;
  filters: { name: string; extensions: string[] }[];
}

export interface BridgePort {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> | (() => void);
  inShell(): boolean;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  setWindowTheme(theme: 'dark' | 'light'): Promise<void>;
  setWindowIcon(png: Uint8Array): Promise<void>;
}

export const bridge: BridgePort = {
  invoke: (cmd, args) => core.invoke(cmd, args ?? {}),
  listen: (event, handler) => core.listen(event, handler),
  inShell: () => core.inShell(),
  saveDialog: (options) => core.saveDialog(options),
  setWindowTheme: (theme) => core.setWindowTheme(theme),
  setWindowIcon: (png) => core.setWindowIcon(png),
};
