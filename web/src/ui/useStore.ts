import { useSyncExternalStore } from 'react';
import { appearance, appearanceChanges, subscribeAppearance, type Appearance } from '../appearance/appearance';
import { deviceStore } from '../store/instance';

/** Re-renders the caller on every change notice of the device store. */
export function useDeviceStore() {
  useSyncExternalStore(deviceStore.subscribe, deviceStore.getVersion);
  return deviceStore;
}

/** Re-renders the caller on every change of the appearance. */
export function useAppearance(): Appearance {
  useSyncExternalStore(subscribeAppearance, appearanceChanges);
  return appearance();
}
