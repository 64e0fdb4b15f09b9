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

export interface Size {
  width: number;
  height: number;
}

/**
 * Where the drawing of `space` sits in a box: scaled to fit whole and centred,
 * as an SVG viewBox places it by default. Undefined while nothing can be drawn.
 */
export function fitScreen(box: Size, space: Size): { scale: number; x: number; y: number } | undefined {
  if (!(space.width > 0 && space.height > 0)) return undefined;
  const scale = Math.min(box.width / space.width, box.height / space.height);
  if (!(scale > 0)) return undefined;
  return { scale, x: (box.width - space.width * scale) / 2, y: (box.height - space.height * scale) / 2 };
}

/** A point of the box (from its top left corner) in screen coordinates; undefined outside the drawing. */
export function pointerToScreen(box: Size, space: Size, px: number, py: number): { x: number; y: number } | undefined {
  const fit = fitScreen(box, space);
  if (!fit) return undefined;
  const x = (px - fit.x) / fit.scale;
  const y = (py - fit.y) / fit.scale;
  return x >= 0 && y >= 0 && x <= space.width && y <= space.height ? { x, y } : undefined;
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
