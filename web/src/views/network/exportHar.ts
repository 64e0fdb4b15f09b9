// HAR export through the save dialog; a failure shows in the toolbar's error line.

import { text } from '../../i18n/text';
import type { RequestEntry } from '../../protocol/types';
import { saveTextFile } from '../../store/bridges';
import type { DeviceStore } from '../../store/deviceStore';
import { harFileName, harText } from './har';

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e);
}

/** Writes the entries as HAR where the user chooses; a cancel writes and shows nothing. */
export async function exportHar(store: DeviceStore, list: readonly RequestEntry[], now = Date.now()): Promise<void> {
  try {
    await saveTextFile(store.bridge, harFileName(now), harText(list), 'har');
  } catch (e) {
    store.showError(text(`Could not save the file: ${errorText(e)}`, `Не удалось сохранить файл: ${errorText(e)}`));
  }
}

/** The shell's export (Ctrl+Shift+E): every request of the selected devices, in arrival order. */
export function exportAllHar(store: DeviceStore): Promise<void> {
  return exportHar(store, store.requests.filter((r) => store.matches(r.device)));
}
