// Pure rules of the Layout view: the tree it opens with, the screen's
// coordinate space, the outlines it draws and what the device highlights.

import type { LayoutNode, LayoutSnapshot } from '../../protocol/types';

const EXPANDED_LEVELS = 6;

/** The ids of every node in the first six levels below the root (its children are level one). */
export function initialExpanded(root: LayoutNode | null): Set<string> {
  const ids = new Set<string>();
  const walk = (nodes: LayoutNode[], level: number) => {
    if (level > EXPANDED_LEVELS) return;
    for (const n of nodes) {
      ids.add(n.id);
      walk(n.children, level + 1);
    }
  };
  if (root) walk(root.children, 1);
  return ids;
}

/** The screen's coordinate space: the screen, else the root's frame, else 390 × 844. */
export function screenSpace(snap: Pick<LayoutSnapshot, 'screen' | 'root'>): { width: number; height: number } {
  const s = snap.screen;
  if (s && s.width > 0 && s.height > 0) return { width: s.width, height: s.height };
  const f = snap.root?.frame;
  if (f && f[2] > 0 && f[3] > 0) return { width: f[2], height: f[3] };
  return { width: 390, height: 844 };
}

/** Every native view with a frame of positive size, in depth-first order. */
export function outlineNodes(root: LayoutNode | null): LayoutNode[] {
  const out: LayoutNode[] = [];
  const stack: LayoutNode[] = root ? [root] : [];
  while (stack.length) {
    const n = stack.pop()!;
    if (n.host && n.frame && n.frame[2] > 0 && n.frame[3] > 0) out.push(n);
    for (let i = n.children.length - 1; i >= 0; i--) stack.push(n.children[i]);
  }
  return out;
}

/**
 * What the device is told to highlight: the hovered node, else the selected
 * one. Sends only changes; a change of device first clears the previous one.
 */
export class Highlighter {
  private device: string | null = null;
  private id: string | null = null;

  constructor(private readonly send: (device: string, id: string | null) => void) {}

  show(device: string | null, id: string | null): void {
    if (device !== this.device) {
      if (this.device !== null && this.id !== null) this.send(this.device, null);
      this.device = device;
      this.id = null;
    }
    if (device === null || id === this.id) return;
    this.id = id;
    this.send(device, id);
  }

  /** The tab closes: the device drops its highlight. */
  close(): void {
    if (this.device !== null) this.send(this.device, null);
    this.device = null;
    this.id = null;
  }
}
