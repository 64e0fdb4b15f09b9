// HAR export through the save dialog; a failure shows in the toolbar's error line.

import type { RequestEntry } from '../../protocol/types';
import { saveFailedText, saveTextFile } from '../../store/bridges';
import type { DeviceStore } from '../../store/deviceStore';
import { harFileName, harText } from './har';

/** Writes the entries as HAR where the user chooses; a cancel writes and shows nothing. */
export async function exportHar(store: DeviceStore, list: readonly RequestEntry[], now = Date.now()): Promise<void> {
  try {
    await saveTextFile(store.bridge, harFileName(now), harText(list), 'har');
  } catch (e) {
    store.showError(saveFailedText(e));
  }
}

/** The shell's export (Ctrl+Shift+E): every request of the selected devices, in arrival order. */
export function exportAllHar(store: DeviceStore): Promise<void> {
  return exportHar(store, store.requests.filter((r) => store.matches(r.device)));
}
