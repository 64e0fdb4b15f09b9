// The toolbar's and the shortcuts' session actions: save through the save
// dialog, open through the system's file chooser.

import { SESSION_ACCEPT } from '../store/sessions';
import type { DeviceStore } from '../store/deviceStore';
import { shellActions } from './actions';

/** Shows the file chooser for one session file and opens the file picked, if any. */
export function chooseSessionFile(store: DeviceStore, doc: Document = document): void {
  const input = doc.createElement('input');
  input.type = 'file';
  input.accept = SESSION_ACCEPT;
  input.hidden = true;
  input.addEventListener('change', () => {
    const file = input.files?.[0];
    input.remove();
    if (file) void store.openSessionFile(file);
  });
  // Choosing nothing fires `cancel` instead of `change`; either way the input goes.
  input.addEventListener('cancel', () => input.remove());
  doc.body.appendChild(input);
  input.click();
}

export function registerSessionActions(store: DeviceStore): void {
  shellActions.saveSession = () => void store.saveSession();
  shellActions.openSession = () => chooseSessionFile(store);
}
