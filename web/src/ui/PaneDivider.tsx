import { useRef, useState } from 'react';

/** A pane's width, changed by dragging its divider; never below the minimum and not remembered. */
export function usePaneWidth(start: number, min: number) {
  const [width, setWidth] = useState(start);
  return { width, setWidth, min };
}

export function PaneDivider({ width, setWidth, min, side = 'left' }: {
  width: number; setWidth: (w: number) => void; min: number; side?: 'left' | 'right';
}) {
  const drag = useRef<{ x: number; w: number } | null>(null);
  return (
    <div
      className="pane-divider"
      onPointerDown={(e) => {
        e.preventDefault();
        drag.current = { x: e.clientX, w: width };
        e.currentTarget.setPointerCapture(e.pointerId);
        document.body.classList.add('col-resizing');
      }}
      onPointerMove={(e) => {
        if (!drag.current) return;
        const dx = e.clientX - drag.current.x;
        setWidth(Math.max(min, drag.current.w + (side === 'left' ? dx : -dx)));
      }}
      onPointerUp={() => {
        drag.current = null;
        document.body.classList.remove('col-resizing');
      }}
      onLostPointerCapture={() => {
        drag.current = null;
        document.body.classList.remove('col-resizing');
      }}
    >
      <div className="hairline" />
    </div>
  );
}
