import { memo, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent } from 'react';
import { ancestorIds, colors, flattenLayout, nodeAt, type LayoutRow } from '../../format/display';
import { ruPlural, text } from '../../i18n/text';
import type { LayoutNode, LayoutSnapshot } from '../../protocol/types';
import type { DeviceStore } from '../../store/deviceStore';
import { JsonTree } from '../../ui/JsonTree';
import { PaneDivider, usePaneWidth } from '../../ui/PaneDivider';
import { EmptyState, FilterBar } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { VirtualList } from '../../ui/VirtualList';
import { DetailLine, RefreshButton, useFocus, useRefreshOnFocus } from './common';
import { Highlighter, initialExpanded, outlineNodes, pointerToScreen, screenSpace } from './layoutLogic';

function findNode(root: LayoutNode | null, id: string | null): LayoutNode | undefined {
  if (!root || id === null) return undefined;
  const stack = [root];
  while (stack.length) {
    const n = stack.pop()!;
    if (n.id === id) return n;
    for (const c of n.children) stack.push(c);
  }
  return undefined;
}

/** Tells the device what to highlight, clearing the previous device first and when the tab closes. */
function useHighlight(store: DeviceStore, device: string | null, id: string | null) {
  const highlighter = useRef<Highlighter | null>(null);
  highlighter.current ??= new Highlighter((dev, node) => store.highlight(node, dev));
  useEffect(() => highlighter.current!.show(device, id), [device, id]);
  useEffect(() => () => highlighter.current!.close(), []);
}

export function LayoutView() {
  const store = useDeviceStore();
  const { device, connected } = useFocus(store);
  useRefreshOnFocus(store, () => {
    if (device && !store.layouts.get(device.id)) store.refreshLayout();
  });
  const snap = device ? store.layouts.get(device.id) : undefined;
  // Hover and selection belong to one device's tree; another focus device starts with neither.
  const dev = device?.id ?? null;
  const [pick, setPick] = useState<{ dev: string | null; hovered: string | null; selected: string | null }>({ dev, hovered: null, selected: null });
  const { hovered, selected } = pick.dev === dev ? pick : { hovered: null, selected: null };
  const setHovered = useCallback(
    (id: string | null) => setPick((p) => (p.dev === dev ? (p.hovered === id ? p : { ...p, hovered: id }) : { dev, hovered: id, selected: null })),
    [dev],
  );
  const setSelected = useCallback(
    (id: string | null) => setPick((p) => (p.dev === dev ? { ...p, selected: id } : { dev, hovered: null, selected: id })),
    [dev],
  );
  useHighlight(store, dev, hovered ?? selected);

  if (!snap) {
    return (
      <div className="view layout-view">
        <EmptyState
          picture="layout"
          title={connected ? text('Reading the component tree…', 'Читаем дерево компонентов…') : text('No app connected', 'Приложение не подключено')}
          hint={text('Works with vantrix-react-native 0.5+.', 'Работает с vantrix-react-native 0.5+.')}
        />
      </div>
    );
  }
  return (
    <LayoutPanes
      key={device!.id}
      store={store}
      snap={snap}
      connected={connected}
      hovered={hovered}
      setHovered={setHovered}
      selected={selected}
      setSelected={setSelected}
    />
  );
}

function LayoutPanes({ store, snap, connected, hovered, setHovered, selected, setSelected }: {
  store: DeviceStore; snap: LayoutSnapshot; connected: boolean;
  hovered: string | null; setHovered: (id: string | null) => void; selected: string | null; setSelected: (id: string | null) => void;
}) {
  const [search, setSearch] = useState('');
  const [hostOnly, setHostOnly] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => initialExpanded(snap.root));
  const tree = usePaneWidth(360, 240);
  const details = usePaneWidth(320, 240);
  const rows = useMemo(() => flattenLayout(snap.root, hostOnly, expanded, search), [snap.root, hostOnly, expanded, search]);
  const toggle = useCallback(
    (id: string) =>
      setExpanded((prev) => {
        const next = new Set(prev);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );
  const select = useCallback(
    (id: string) => {
      setSelected(id);
      const up = ancestorIds(snap.root, id);
      setExpanded((prev) => (up.some((a) => !prev.has(a)) ? new Set([...prev, ...up]) : prev));
    },
    [snap.root, setSelected],
  );
  const current = findNode(snap.root, selected);
  const empty = snap.error && (!snap.root || snap.root.children.length === 0);

  return (
    <div className="view layout-view">
      <FilterBar value={search} onChange={setSearch} placeholder={text('Find component, text or testID', 'Найти компонент, текст или testID')}>
        <label className="check">
          <input type="checkbox" checked={hostOnly} onChange={(e) => setHostOnly(e.target.checked)} />
          {text('Native views only', 'Только нативные представления')}
        </label>
        <span className="muted layout-count">{text(`${snap.nodes} views`, `${snap.nodes} ${ruPlural(snap.nodes, 'представление', 'представления', 'представлений')}`)}</span>
        <span className="spacer" />
        <RefreshButton label disabled={!connected} onClick={() => store.refreshLayout()} />
      </FilterBar>
      {empty ? (
        <EmptyState picture="layout" title={text('No component tree', 'Нет дерева компонентов')} hint={snap.error} />
      ) : (
        <div className="split">
          <div className="pane" style={{ width: tree.width }} onPointerLeave={() => setHovered(null)}>
            <TreePane rows={rows} searching={search !== ''} expanded={expanded} selected={selected} toggle={toggle} select={select} hover={setHovered} />
          </div>
          <PaneDivider {...tree} />
          <div className="pane grow layout-screen-pane">
            <Screen snap={snap} selected={selected} hovered={hovered} hover={setHovered} select={select} />
          </div>
          <PaneDivider {...details} side="right" />
          <div className="pane" style={{ width: details.width }}>
            {current ? (
              <NodeDetail node={current} />
            ) : (
              <EmptyState small picture="select" title={text('Select a component', 'Выберите компонент')} hint={text('Hover to highlight it on the device.', 'Наведите, чтобы подсветить его на устройстве.')} />
            )}
          </div>
        </div>
      )}
    </div>
  );
}

/** The tree list; it does not change while only the hovered node does. */
const TreePane = memo(function TreePane({ rows, searching, expanded, selected, toggle, select, hover }: {
  rows: LayoutRow[]; searching: boolean; expanded: ReadonlySet<string>; selected: string | null;
  toggle: (id: string) => void; select: (id: string) => void; hover: (id: string) => void;
}) {
  return (
    <VirtualList<LayoutRow>
      className="layout-tree"
      items={rows}
      keyOf={(r) => r.node.id}
      estimate={24}
      render={(r) => (
        <TreeRow row={r} searching={searching} open={expanded.has(r.node.id)} selected={r.node.id === selected} toggle={toggle} select={select} hover={hover} />
      )}
    />
  );
});

const TreeRow = memo(function TreeRow({ row, searching, open, selected, toggle, select, hover }: {
  row: LayoutRow; searching: boolean; open: boolean; selected: boolean;
  toggle: (id: string) => void; select: (id: string) => void; hover: (id: string) => void;
}) {
  const n = row.node;
  const testId = typeof n.props.testID === 'string' ? n.props.testID : '';
  return (
    <div
      className={selected ? 'layout-row selected' : 'layout-row'}
      data-node={n.id}
      style={{ paddingLeft: 6 + row.depth * 12 }}
      onPointerEnter={() => hover(n.id)}
      onClick={() => select(n.id)}
    >
      <span
        className="layout-arrow"
        onClick={(e) => {
          if (row.leaf || searching) return;
          e.stopPropagation();
          toggle(n.id);
        }}
      >
        {row.leaf || searching ? '' : open ? '▾' : '▸'}
      </span>
      <span className="mono layout-name" style={{ color: n.host ? colors.accent : colors.purple }}>{n.host ? n.name : `<${n.name}>`}</span>
      {testId && <span className="muted small">{`#${testId}`}</span>}
      {n.text && <span className="muted small ins-cut">{`"${n.text}"`}</span>}
    </div>
  );
});

/** The outline of every native view, in a layer of its own: drawn once per snapshot, never repainted by a hover. */
const Outlines = memo(function Outlines({ nodes, width, height }: { nodes: LayoutNode[]; width: number; height: number }) {
  return (
    <svg className="layout-layer layout-outlines" viewBox={`0 0 ${width} ${height}`}>
      {nodes.map((n) => (
        <rect key={n.id} x={n.frame![0]} y={n.frame![1]} width={n.frame![2]} height={n.frame![3]} />
      ))}
    </svg>
  );
});

function Screen({ snap, selected, hovered, hover, select }: {
  snap: LayoutSnapshot; selected: string | null; hovered: string | null; hover: (id: string | null) => void; select: (id: string) => void;
}) {
  const space = screenSpace(snap);
  const nodes = useMemo(() => outlineNodes(snap.root), [snap.root]);
  // The layers place the drawing with their viewBox's default fit; the pointer goes back through the same fit.
  const at = (e: MouseEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const p = pointerToScreen(r, space, e.clientX - r.left, e.clientY - r.top);
    return p && nodeAt(snap.root, p.x, p.y);
  };
  const frameOf = (id: string | null) => (id === null ? undefined : nodes.find((x) => x.id === id)?.frame);
  const sel = frameOf(selected);
  const hov = hovered !== selected ? frameOf(hovered) : undefined;
  return (
    <div
      className="layout-screen"
      style={{ '--screen-ratio': space.width / space.height } as CSSProperties}
      onPointerMove={(e) => hover(at(e)?.id ?? null)}
      onPointerLeave={() => hover(null)}
      onClick={(e) => {
        const n = at(e);
        if (n) select(n.id);
      }}
    >
      <Outlines nodes={nodes} width={space.width} height={space.height} />
      <svg className="layout-layer" viewBox={`0 0 ${space.width} ${space.height}`}>
        {sel && <rect className="layout-sel" x={sel[0]} y={sel[1]} width={sel[2]} height={sel[3]} />}
        {hov && <rect className="layout-hov" x={hov[0]} y={hov[1]} width={hov[2]} height={hov[3]} />}
      </svg>
    </div>
  );
}

function NodeDetail({ node }: { node: LayoutNode }) {
  const f = node.frame;
  return (
    <div className="ins-detail">
      <div className="bold big" style={{ color: node.host ? colors.accent : colors.purple }}>{node.name}</div>
      <div className="muted">{node.host ? text('Native view', 'Нативное представление') : text('React component', 'React-компонент')}</div>
      {f && <DetailLine label={text('Frame', 'Рамка')}>{`x ${f[0]} · y ${f[1]} · ${f[2]} × ${f[3]}`}</DetailLine>}
      {node.text !== undefined && <DetailLine label={text('Text', 'Текст')}>{node.text}</DetailLine>}
      {node.style !== undefined && (
        <>
          <div className="ins-label">{text('Style', 'Стиль')}</div>
          <JsonTree label="style" value={node.style} />
        </>
      )}
      <div className="ins-label">{text('Props', 'Свойства')}</div>
      {Object.keys(node.props).length === 0 ? <div className="muted">{text('No props', 'Нет свойств')}</div> : <JsonTree label="props" value={node.props} />}
    </div>
  );
}
