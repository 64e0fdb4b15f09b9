import { describe, expect, it } from 'vitest';
import { ancestorIds, flattenLayout } from '../../format/display';
import type { LayoutNode } from '../../protocol/types';
import { harness } from '../../store/testSupport';
import { Highlighter, initialExpanded, outlineNodes, pointerToScreen, screenSpace } from './layoutLogic';

const node = (id: string, children: LayoutNode[] = [], frame?: [number, number, number, number], host = true): LayoutNode => ({
  id, name: id, host, props: {}, children, ...(frame ? { frame } : {}),
});

describe('layout', () => {
  it('expands the first six levels below the root', () => {
    let chain = node('n8');
    for (let i = 7; i >= 1; i--) chain = node(`n${i}`, [chain]);
    expect([...initialExpanded(node('root', [chain]))]).toEqual(['n1', 'n2', 'n3', 'n4', 'n5', 'n6']);
    expect(initialExpanded(null).size).toBe(0);
  });

  it.each<[string, Parameters<typeof screenSpace>[0], { width: number; height: number }]>([
    ['the screen', { screen: { width: 400, height: 800, scale: 2 }, root: node('r', [], [0, 0, 1, 1]) }, { width: 400, height: 800 }],
    ['the root frame', { screen: null, root: node('r', [], [0, 0, 320, 640]) }, { width: 320, height: 640 }],
    ['neither', { screen: { width: 0, height: 0, scale: 1 }, root: node('r') }, { width: 390, height: 844 }],
  ])('draws in the space of %s', (_, snap, space) => {
    expect(screenSpace(snap)).toEqual(space);
  });

  const phone = { width: 390, height: 844 };
  it.each<[string, { width: number; height: number }, [number, number], { x: number; y: number } | undefined]>([
    ['a box of the drawing\'s own shape', phone, [15, 15], { x: 15, y: 15 }],
    ['the far corner, edges included', phone, [390, 844], { x: 390, y: 844 }],
    ['a wider box: the drawing centred across', { width: 800, height: 844 }, [205 + 15, 15], { x: 15, y: 15 }],
    ['a wider box, beside the drawing', { width: 800, height: 844 }, [100, 15], undefined],
    ['a narrower box: the drawing halved and centred down', { width: 195, height: 844 }, [7.5, 211 + 10], { x: 15, y: 20 }],
    ['a narrower box, above the drawing', { width: 195, height: 844 }, [7.5, 100], undefined],
    ['a box of no size', { width: 0, height: 0 }, [0, 0], undefined],
    ['a box of no width', { width: 0, height: 844 }, [0, 10], undefined],
  ])('converts the pointer in %s', (_, box, [px, py], at) => {
    expect(pointerToScreen(box, phone, px, py)).toEqual(at);
  });

  it('finds no point on a screen of no size', () => {
    expect(pointerToScreen(phone, { width: 0, height: 0 }, 10, 10)).toBeUndefined();
    expect(pointerToScreen(phone, { width: 390, height: 0 }, 10, 422)).toBeUndefined();
  });

  it('outlines native views with a positive frame, in pre-order', () => {
    const root = node('r', [node('a', [node('b', [], [1, 1, 2, 2])], [0, 0, 10, 10]), node('c', [], [0, 0, 0, 5]), node('d', [], [0, 0, 3, 3], false)]);
    expect(outlineNodes(root).map((n) => n.id)).toEqual(['a', 'b']);
  });

  it('sends the highlight only when it changes, clears the previous device first and on close', () => {
    const sent: [string, string | null][] = [];
    const h = new Highlighter((d, id) => sent.push([d, id]));
    h.show('d1', 'b');
    h.show('d1', 'b');
    h.show('d1', null);
    h.show('d1', 'c');
    h.show('d2', 'x');
    h.close();
    expect(sent).toEqual([['d1', 'b'], ['d1', null], ['d1', 'c'], ['d1', null], ['d2', 'x'], ['d2', null]]);
  });
});

describe('a 200-level tree', () => {
  it('is filed whole, opens six levels and reveals its deepest node', async () => {
    const h = harness();
    await h.store.start();
    h.msg('c1', { t: 'hello', app: 'A', platform: 'ios', device: 'X' });
    let deep: object = { id: 'n200', name: 'Leaf', host: true, children: [] };
    for (let i = 199; i >= 1; i--) deep = { id: `n${i}`, name: 'Box', host: true, children: [deep] };
    h.msg('c1', { t: 'layout', root: { id: 'r', name: 'Root', children: [deep] }, nodes: 200 });
    const root = h.store.layouts.get(h.store.devices[0].id)!.root;
    const open = initialExpanded(root);
    expect(flattenLayout(root, false, open, '').length).toBe(7);
    const all = new Set([...open, ...ancestorIds(root, 'n200')]);
    const rows = flattenLayout(root, false, all, '');
    expect(rows.length).toBe(200);
    expect(rows[199]).toMatchObject({ depth: 199, leaf: true });
  });
});
