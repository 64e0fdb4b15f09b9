import { useSyncExternalStore } from 'react';
import { deviceStore } from '../store/instance';

/** Re-renders the caller on every change notice of the device store. */
export function useDeviceStore() {
  useSyncExternalStore(deviceStore.subscribe, deviceStore.getVersion);
  return deviceStore;
}
