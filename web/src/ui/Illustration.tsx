// The empty-state pictures: a soft shadow under a few theme-coloured shapes
// with small looping animations (stopped under reduced motion by the styles).

import type { ReactNode } from 'react';

export type IllustrationName =
  | 'connect' | 'network' | 'logs' | 'errors' | 'search' | 'database' | 'websocket' | 'select'
  | 'layout' | 'state' | 'storage' | 'charts' | 'push' | 'rules' | 'navigation' | 'plugin';

const A = 'var(--accent)';
const S = 'var(--elevated)';
const L = 'var(--border)';

function card(x: number, y: number, w: number, h: number, extra?: ReactNode, cls = 'ill-float') {
  return (
    <g className={cls}>
      <rect x={x} y={y} width={w} height={h} rx={8} fill={S} stroke={L} />
      {extra}
    </g>
  );
}

function lines(x: number, y: number, widths: number[], color = L) {
  return widths.map((w, i) => <rect key={i} x={x} y={y + i * 12} width={w} height={5} rx={2.5} fill={i === 0 ? A : color} opacity={i === 0 ? 0.8 : 1} />);
}

const DRAW: Record<IllustrationName, () => ReactNode> = {
  connect: () => (
    <>
      {card(30, 40, 56, 76, lines(40, 56, [30, 36, 24]))}
      {card(118, 30, 52, 90, <circle cx={144} cy={108} r={4} fill={L} />, 'ill-float slow')}
      <path d="M90 78 C104 60, 110 96, 116 74" stroke={A} strokeWidth={2.5} fill="none" strokeDasharray="4 5" className="ill-blink" />
      <circle cx={103} cy={56} r={3} fill={A} className="ill-twinkle" />
    </>
  ),
  network: () => (
    <>
      {card(40, 34, 120, 84, lines(52, 50, [60, 90, 74, 84, 50]))}
      <path d="M150 40 v24 M142 56 l8 8 8-8" stroke={A} strokeWidth={2.5} fill="none" className="ill-pulse" />
    </>
  ),
  logs: () => (
    <>
      {card(36, 30, 128, 92, lines(48, 44, [40, 96, 80, 100, 60, 88]))}
      <rect x={48} y={104} width={8} height={8} fill={A} className="ill-blink" />
    </>
  ),
  errors: () => (
    <>
      <path d="M100 30 L152 118 H48 Z" fill={S} stroke={L} strokeLinejoin="round" className="ill-swing" />
      <rect x={97} y={62} width={6} height={30} rx={3} fill="#ef4444" />
      <circle cx={100} cy={104} r={4} fill="#ef4444" className="ill-pulse" />
    </>
  ),
  search: () => (
    <g className="ill-swing">
      <circle cx={92} cy={70} r={32} fill={S} stroke={A} strokeWidth={5} />
      <path d="M116 94 L142 120" stroke={A} strokeWidth={9} strokeLinecap="round" />
    </g>
  ),
  database: () => (
    <g className="ill-float">
      {[0, 1, 2].map((i) => (
        <g key={i}>
          <rect x={62} y={38 + i * 24} width={76} height={24} fill={S} stroke={L} />
          <ellipse cx={100} cy={38 + i * 24} rx={38} ry={10} fill={S} stroke={i === 0 ? A : L} />
        </g>
      ))}
      <ellipse cx={100} cy={110} rx={38} ry={10} fill={S} stroke={L} />
    </g>
  ),
  websocket: () => (
    <>
      {card(26, 52, 44, 44)}
      {card(130, 52, 44, 44, undefined, 'ill-float slow')}
      <path d="M74 66 H126 M74 82 H126" stroke={A} strokeWidth={2.5} strokeDasharray="5 6" className="ill-blink" />
    </>
  ),
  select: () => (
    <>
      {card(44, 36, 112, 80, lines(58, 52, [50, 80, 64]))}
      <path d="M118 82 l0 30 l8 -8 l10 14 l6 -4 l-10 -14 l11 -2 z" fill={A} className="ill-float" />
    </>
  ),
  layout: () => (
    <>
      {card(40, 30, 120, 92)}
      <rect x={50} y={40} width={100} height={16} rx={4} fill={A} opacity={0.6} />
      <rect x={50} y={62} width={46} height={50} rx={4} fill={L} className="ill-grow" />
      <rect x={104} y={62} width={46} height={22} rx={4} fill={L} />
      <rect x={104} y={90} width={46} height={22} rx={4} fill={L} />
    </>
  ),
  state: () => (
    <>
      {card(46, 34, 108, 84, lines(70, 50, [40, 56, 30, 50, 36]))}
      <text x={54} y={62} fill={A} fontSize={20} fontFamily="monospace" className="ill-pulse">{'{'}</text>
    </>
  ),
  storage: () => (
    <g className="ill-float">
      <rect x={46} y={48} width={108} height={60} rx={10} fill={S} stroke={L} />
      <circle cx={130} cy={78} r={6} fill={A} className="ill-blink" />
      {lines(60, 66, [40, 52, 30])}
    </g>
  ),
  charts: () => (
    <>
      {card(36, 30, 128, 92)}
      {[24, 44, 32, 58, 40].map((h, i) => (
        <rect key={i} x={52 + i * 21} y={110 - h} width={13} height={h} rx={3} fill={i === 3 ? A : L} className="ill-grow" />
      ))}
    </>
  ),
  push: () => (
    <g className="ill-swing">
      <path d="M100 34 c-20 0 -30 16 -30 34 v22 l-10 12 h80 l-10 -12 v-22 c0 -18 -10 -34 -30 -34 z" fill={S} stroke={L} />
      <circle cx={100} cy={110} r={6} fill={A} />
      <circle cx={128} cy={44} r={7} fill="#ef4444" className="ill-pulse" />
    </g>
  ),
  rules: () => (
    <>
      {card(44, 34, 112, 84)}
      {[0, 1, 2].map((i) => (
        <g key={i}>
          <rect x={58} y={52 + i * 22} width={84} height={4} rx={2} fill={L} />
          <circle cx={[80, 120, 96][i]} cy={54 + i * 22} r={6} fill={i === 1 ? A : S} stroke={A} className={i === 1 ? 'ill-pulse' : undefined} />
        </g>
      ))}
    </>
  ),
  navigation: () => (
    <g>
      <circle cx={100} cy={76} r={40} fill={S} stroke={L} />
      <g className="ill-spin">
        <path d="M100 46 L110 76 L100 106 L90 76 Z" fill={A} opacity={0.85} />
      </g>
      <circle cx={100} cy={76} r={4} fill={S} />
    </g>
  ),
  plugin: () => (
    <g className="ill-float">
      <path d="M64 50 h22 a10 10 0 1 1 20 0 h22 v22 a10 10 0 1 1 0 20 v22 h-64 z" fill={S} stroke={A} strokeWidth={2} />
      <circle cx={142} cy={42} r={3} fill={A} className="ill-twinkle" />
    </g>
  ),
};

export function Illustration({ name, width = 200 }: { name: IllustrationName; width?: number }) {
  return (
    <svg className="illustration" viewBox="0 0 200 150" width={width} height={(width * 3) / 4} aria-hidden="true" focusable="false">
      <ellipse cx={100} cy={132} rx={70} ry={9} fill="var(--fg-soft)" />
      {DRAW[name]()}
    </svg>
  );
}
