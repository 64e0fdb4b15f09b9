// The Appearance section: every control writes with setAppearance and applies at once.

import { Check, RotateCcw } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import {
  accentOf, iconFilter, resetAppearance, resolvedTheme, setAppearance, type Appearance,
} from '../appearance/appearance';
import { ACCENT_SWATCHES, MONO_FONTS, THEMES, type Theme } from '../appearance/themes';
import { formatTime, methodColor, statusColor } from '../format/display';
import { text } from '../i18n/text';
import { deviceStore } from '../store/instance';
import { Segmented, Switch } from '../ui/pieces';
import { useAppearance } from '../ui/useStore';
import { Group, Row, SectionHead } from './rows';

/** A small drawing of the window in a theme's colours. */
function Miniature({ theme, accent }: { theme: Theme; accent: string }) {
  return (
    <div className="mini" style={{ background: theme.surface }}>
      <div className="mini-side" style={{ background: theme.well }}>
        <i style={{ background: accent }} />
        <i style={{ background: theme.secondary }} />
        <i style={{ background: theme.secondary }} />
      </div>
      <div className="mini-main">
        <i style={{ background: theme.text, width: '60%' }} />
        <i style={{ background: theme.secondary, width: '80%' }} />
        <i style={{ background: accent, width: '35%' }} />
      </div>
    </div>
  );
}

function ThemeCard({ id, name, chosen, children }: { id: string; name: string; chosen: boolean; children: ReactNode }) {
  return (
    <button className={chosen ? 'theme-card on' : 'theme-card'} data-theme={id} onClick={() => setAppearance({ theme: id })}>
      {children}
      <span className="theme-name">
        {name}
        {chosen && <Check size={12} />}
      </span>
    </button>
  );
}

function Themes({ a }: { a: Appearance }) {
  const custom = /^#[0-9a-f]{6}$/i.test(a.accent) ? a.accent : null;
  const midnight = THEMES.find((t) => t.id === 'midnight')!;
  const daylight = THEMES.find((t) => t.id === 'daylight')!;
  return (
    <div className="theme-grid">
      <ThemeCard id="system" name={text('System', 'Системная')} chosen={a.theme === 'system'}>
        <div className="mini-split">
          <Miniature theme={midnight} accent={custom ?? midnight.accent} />
          <div className="mini-light"><Miniature theme={daylight} accent={custom ?? daylight.accent} /></div>
        </div>
      </ThemeCard>
      {THEMES.map((t) => (
        <ThemeCard key={t.id} id={t.id} name={t.name()} chosen={a.theme === t.id}>
          <Miniature theme={t} accent={custom ?? t.accent} />
        </ThemeCard>
      ))}
    </div>
  );
}

function Accents({ a }: { a: Appearance }) {
  const theme = resolvedTheme(a);
  const effective = accentOf(a);
  const custom = /^#[0-9a-f]{6}$/i.test(a.accent) ? a.accent.toLowerCase() : '';
  return (
    <div className="accent-row">
      <button
        className={custom ? 'swatch' : 'swatch on'}
        data-accent="default"
        title={text('Theme default', 'Как в теме')}
        style={{ background: `linear-gradient(135deg, ${theme.accent} 50%, ${theme.surface} 50%)` }}
        onClick={() => setAppearance({ accent: '' })}
      />
      <span className="accent-divider" />
      {ACCENT_SWATCHES.map((c) => (
        <button key={c} className={custom === c ? 'swatch on' : 'swatch'} data-accent={c} title={c} style={{ background: c }} onClick={() => setAppearance({ accent: c })} />
      ))}
      <input
        type="color"
        className="accent-picker"
        title={text('Custom color', 'Свой цвет')}
        value={effective.toLowerCase()}
        onChange={(e) => setAppearance({ accent: e.target.value })}
      />
      <span className="mono accent-value">{effective.toUpperCase()}</span>
    </div>
  );
}

const PREVIEW_ROWS: [string, string, number, number][] = [
  ['GET', '/v1/feed?page=2', 200, 142],
  ['POST', '/v1/auth/refresh', 200, 88],
  ['PATCH', '/v1/profile', 422, 231],
  ['GET', '/v1/media/7f3a.jpg', 304, 12],
  ['DELETE', '/v1/cart/items/42', 500, 1204],
];
const PREVIEW_GAP_MS = 1370;

function Preview({ a }: { a: Appearance }) {
  const [now] = useState(() => Date.now());
  const timeWidth = a.hour12 ? 140 : 110;
  return (
    <div className="preview">
      <table className="preview-table">
        <colgroup>
          <col style={{ width: timeWidth }} />
          <col style={{ width: 80 }} />
          <col />
          <col style={{ width: 70 }} />
          <col style={{ width: 90 }} />
        </colgroup>
        <thead>
          <tr>
            <th>{text('Time', 'Время')}</th>
            <th>{text('Method', 'Метод')}</th>
            <th>URL</th>
            <th>{text('Status', 'Статус')}</th>
            <th>{text('Duration', 'Длительность')}</th>
          </tr>
        </thead>
        <tbody>
          {PREVIEW_ROWS.map(([method, url, status, ms], i) => (
            <tr key={url} className={i === 1 ? 'selected' : undefined}>
              <td className="mono muted">{formatTime(now - PREVIEW_GAP_MS * (PREVIEW_ROWS.length - i))}</td>
              <td className="mono" style={{ color: methodColor(method) }}>{method}</td>
              <td className="mono">{url}</td>
              <td className="mono" style={{ color: statusColor(status) }}>{status}</td>
              <td className="mono muted">{ms} ms</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="preview-log mono">
        <span className="muted">{formatTime(now)}</span>{' '}
        <span className="jt-key">user</span>: {'{ '}
        <span className="jt-key">id</span>: <span className="jt-number">42</span>, <span className="jt-key">name</span>:{' '}
        <span className="jt-string">"Ada"</span>, <span className="jt-key">pro</span>: <span className="jt-bool">true</span>
        {' }'}
      </div>
    </div>
  );
}

function Slider({ value, min, max, step, shown, onChange, name }: {
  value: number; min: number; max: number; step: number; shown: string; onChange: (v: number) => void; name: string;
}) {
  return (
    <span className="slider">
      <input type="range" name={name} min={min} max={max} step={step} value={value} onChange={(e) => onChange(Number(e.target.value))} />
      <span className="mono slider-value">{shown}</span>
    </span>
  );
}

/** The current time in the chosen format, renewed every second. */
function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  return now;
}

const ICON_STYLES: [string, () => string][] = [
  ['original', () => text('Original', 'Исходный')],
  ['accent', () => text('Accent', 'Акцент')],
  ['mono', () => text('Mono', 'Моно')],
  ['night', () => text('Inverted', 'Инверсия')],
];

/** A language takes effect at the next start; with nothing captured the page starts again at once. */
export function chooseLanguage(language: string, reload: () => void = () => location.reload()): void {
  setAppearance({ language });
  if (deviceStore.devices.length === 0 && !deviceStore.session) reload();
}

export function AppearanceSection() {
  const a = useAppearance();
  const now = useClock();
  const accent = accentOf(a);
  const sw = (key: 'showMs' | 'altRows' | 'glow' | 'reduceMotion') => (
    <Switch on={a[key] === true} onChange={(on) => setAppearance({ [key]: on })} />
  );
  return (
    <>
      <SectionHead title={text('Appearance', 'Оформление')} caption={text('Every change applies instantly.', 'Изменения применяются сразу.')}>
        <button className="btn" data-action="reset" onClick={resetAppearance}>
          <RotateCcw size={13} />
          {text('Reset', 'Сбросить')}
        </button>
      </SectionHead>
      <Group title={text('Theme', 'Тема')}>
        <Themes a={a} />
      </Group>
      <Group title={text('Accent color', 'Акцентный цвет')}>
        <Accents a={a} />
      </Group>
      <Group title={text('Preview', 'Предпросмотр')}>
        <Preview a={a} />
      </Group>
      <Group title={text('Layout and text', 'Раскладка и текст')}>
        <Row name="density" label={text('Density', 'Плотность')} hint={text('Row height in tables, logs and trees', 'Высота строк в таблицах, логах и деревьях')}>
          <Segmented
            value={a.density}
            options={[
              { value: 'compact', label: text('Compact', 'Плотно') },
              { value: 'regular', label: text('Regular', 'Обычно') },
              { value: 'comfortable', label: text('Roomy', 'Просторно') },
            ]}
            onChange={(density) => setAppearance({ density })}
          />
        </Row>
        <Row name="scale" label={text('Interface size', 'Размер интерфейса')} hint={text('Scales text and controls together', 'Масштабирует текст и элементы вместе')}>
          <Slider name="scale" value={a.scale} min={0.8} max={1.4} step={0.05} shown={`${Math.round(a.scale * 100)}%`} onChange={(scale) => setAppearance({ scale })} />
        </Row>
        <Row name="radius" label={text('Corner radius', 'Скругление углов')} hint={text('From sharp to soft', 'От острых к мягким')}>
          <Slider name="radius" value={a.radius} min={0} max={14} step={1} shown={`${a.radius}px`} onChange={(radius) => setAppearance({ radius })} />
        </Row>
        <Row name="font" label={text('Code font', 'Моноширинный шрифт')} hint={text('Falls back to Cascadia Mono when not installed', 'Если не установлен, используется Cascadia Mono')}>
          <select className="set-select" value={a.monoFont} onChange={(e) => setAppearance({ monoFont: e.target.value })}>
            {MONO_FONTS.map((f) => (
              <option key={f} value={f} style={{ fontFamily: `"${f}", monospace` }}>{f}</option>
            ))}
          </select>
        </Row>
      </Group>
      <Group title={text('Details', 'Детали')}>
        <Row name="hour12" label={text('Time format', 'Формат времени')} hint={formatTime(now)}>
          <Segmented value={a.hour12 ? '12h' : '24h'} options={[{ value: '24h', label: '24h' }, { value: '12h', label: '12h' }]} onChange={(v) => setAppearance({ hour12: v === '12h' })} />
        </Row>
        <Row name="showMs" label={text('Milliseconds', 'Миллисекунды')} hint={text('Show milliseconds in timestamps', 'Показывать миллисекунды во времени')}>{sw('showMs')}</Row>
        <Row name="altRows" label={text('Alternating rows', 'Чередование строк')} hint={text('Zebra stripes in tables and logs', 'Полосы в таблицах и логах')}>{sw('altRows')}</Row>
        <Row name="glow" label={text('Glow', 'Свечение')} hint={text('Soft glow on live indicators', 'Мягкое свечение живых индикаторов')}>{sw('glow')}</Row>
        <Row name="reduceMotion" label={text('Reduce motion', 'Меньше движения')} hint={text('Turn off transitions', 'Отключить анимации')}>{sw('reduceMotion')}</Row>
      </Group>
      <Group title={text('App icon', 'Значок приложения')}>
        <div className="icon-choices">
          {ICON_STYLES.map(([id, label]) => (
            <button key={id} data-icon={id} className={a.icon === id ? 'icon-choice on' : 'icon-choice'} onClick={() => setAppearance({ icon: id })}>
              <img src="/logo.png" alt="" width={40} height={40} style={{ filter: iconFilter(id, accent) }} />
              {label()}
            </button>
          ))}
        </div>
      </Group>
      <Group title={text('Language', 'Язык')}>
        <Row name="language" label={text('Interface language', 'Язык интерфейса')} hint={text('Applies after a restart of the window', 'Применится после перезапуска окна')}>
          <Segmented
            value={a.language}
            options={[
              { value: 'system', label: text('System', 'Системный') },
              { value: 'en', label: 'English' },
              { value: 'ru', label: 'Русский' },
            ]}
            onChange={(language) => chooseLanguage(language)}
          />
        </Row>
      </Group>
    </>
  );
}
