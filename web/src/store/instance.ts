// The page's one device store, created when the page script loads; the page
// calls `deviceStore.start()` once its first render has been requested.

import { DeviceStore } from './deviceStore';

export const deviceStore = new DeviceStore();
