import { ArrowLeft } from 'lucide-react';
import { useMemo, useState } from 'react';
import { colors, formatTime } from '../../format/display';
import { text } from '../../i18n/text';
import type { NavRoute } from '../../protocol/types';
import { T } from '../../store/texts';
import { JsonTree } from '../../ui/JsonTree';
import { PaneDivider, usePaneWidth } from '../../ui/PaneDivider';
import { EmptyState, Pill } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { RefreshButton, Section, useFocus, useRefreshOnFocus } from './common';
import { checkParams } from './trackedLogic';

function flatRoutes(routes: NavRoute[]): { route: NavRoute; depth: number }[] {
  const out: { route: NavRoute; depth: number }[] = [];
  const walk = (list: NavRoute[], depth: number) => {
    for (const r of list) {
      out.push({ route: r, depth });
      walk(r.children, depth + 1);
    }
  };
  walk(routes, 0);
  return out;
}

const hasParams = (p: unknown) => p !== null && p !== undefined;

export function NavigationView() {
  const store = useDeviceStore();
  const { device, connected } = useFocus(store);
  useRefreshOnFocus(store, () => store.refreshNav());
  const [selected, setSelected] = useState<string | null>(null);
  const [screen, setScreen] = useState('');
  const [params, setParams] = useState('');
  const [error, setError] = useState('');
  const pane = usePaneWidth(340, 240);
  const snap = device ? store.navs.get(device.id) : undefined;
  const rows = useMemo(() => flatRoutes(snap?.routes ?? []), [snap]);
  const { navEvents, selectedDevice } = store;
  const history = useMemo(
    () => navEvents.filter((e) => selectedDevice === null || e.device === selectedDevice).reverse(),
    [navEvents, selectedDevice],
  );

  if (!snap || (snap.routes.length === 0 && snap.error)) {
    return (
      <div className="view nav-view">
        <EmptyState
          picture="navigation"
          title={text('Navigation is not tracked', 'Навигация не отслеживается')}
          hint={snap?.error || text('Call vantrix.trackNavigation(navigationRef) in the app.', 'Вызовите vantrix.trackNavigation(navigationRef) в приложении.')}
        />
      </div>
    );
  }
  const current = rows.find((r) => r.route.key === selected)?.route;
  const go = () => {
    const check = checkParams(params);
    if (!check.ok) {
      return setError(check.tooLarge === undefined ? text('Params are not valid JSON', 'Параметры — некорректный JSON') : T.refusedJson(check));
    }
    setError('');
    store.navigate(screen.trim(), check.params);
  };
  return (
    <div className="view nav-view">
      <div className="filter-bar">
        <span className="muted">{text('Current', 'Текущий')}</span>
        <span className="nav-path" style={{ color: colors.accent }}>{snap.path.length ? snap.path.join(' › ') : '—'}</span>
        <span className="spacer" />
        <button className="btn" disabled={!connected} onClick={() => store.goBack()}>
          <ArrowLeft size={13} />
          {text('Back', 'Назад')}
        </button>
        <RefreshButton disabled={!connected} onClick={() => store.refreshNav()} />
      </div>
      <div className="split">
        <div className="pane grow ins-scroll">
          {rows.map(({ route: r, depth }) => (
            <div
              key={`${depth}:${r.key}`}
              className={r.key === selected ? 'ins-row selected' : 'ins-row'}
              style={{ paddingLeft: 12 + depth * 16 }}
              onClick={() => setSelected(r.key)}
            >
              <span className="nav-dot" style={{ background: r.focused ? colors.accent : 'var(--border)' }} />
              <span className={r.focused ? 'bold' : 'muted'}>{r.name}</span>
              {r.children.length > 0 && <Pill color={colors.gray}>{r.children[0].navigator}</Pill>}
              {hasParams(r.params) && <span className="muted ins-cut mono">{JSON.stringify(r.params)}</span>}
            </div>
          ))}
          <Section title={text('Navigate', 'Перейти')}>
            <div className="ins-buttons">
              <input className="ins-input" style={{ width: 180 }} placeholder={text('Screen name', 'Имя экрана')} value={screen} onChange={(e) => setScreen(e.target.value)} />
              <input className="ins-input mono nav-params" placeholder={text('Params JSON (optional)', 'Параметры JSON (опц.)')} value={params} onChange={(e) => setParams(e.target.value)} />
              <button className="btn primary" disabled={!connected || !screen.trim()} onClick={go}>{text('Go', 'Перейти')}</button>
            </div>
            {error && <div className="form-error">{error}</div>}
          </Section>
          <Section title={text('History', 'История')}>
            {history.map((e) => (
              <div key={e.id} className="nav-event mono">
                <span className="muted">{formatTime(e.date)}</span> {e.from || '—'}
                {' → '}
                <span style={{ color: colors.accent }}>{e.to}</span>
              </div>
            ))}
          </Section>
        </div>
        <PaneDivider {...pane} side="right" />
        <div className="pane" style={{ width: pane.width }}>
          {current ? (
            <div className="ins-detail">
              <div className="bold big">{current.name}</div>
              <div className="muted mono">{`${current.key} · ${current.navigator}`}</div>
              <div className="ins-label">{text('Params', 'Параметры')}</div>
              {hasParams(current.params) ? <JsonTree label="params" value={current.params} /> : <div className="muted">{text('No params', 'Нет параметров')}</div>}
              <div className="ins-actions">
                <button
                  className="btn"
                  disabled={!connected}
                  onClick={() => {
                    setScreen(current.name);
                    setParams(hasParams(current.params) ? JSON.stringify(current.params) : '');
                  }}
                >
                  {text('Use in Navigate', 'Использовать в «Перейти»')}
                </button>
              </div>
            </div>
          ) : (
            <EmptyState small title={text('Select a screen', 'Выберите экран')} />
          )}
        </div>
      </div>
    </div>
  );
}
