import { useSyncExternalStore } from 'react';
import { updater } from './updater';

/** Re-renders the caller on every change of the updater. */
export function useUpdater() {
  useSyncExternalStore(updater.subscribe, updater.getVersion);
  return updater;
}
