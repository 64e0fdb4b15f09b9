// The page's one device store, created when the page script loads; the page
// calls `deviceStore.start()` once its first render has been requested.

import { track } from '../shell/usage';
import { DeviceStore } from './deviceStore';

export const deviceStore = new DeviceStore({ usage: track });
