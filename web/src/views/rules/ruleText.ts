// The Rules tab's texts that depend on a rule, and the number fields' readings.

import { text } from '../../i18n/text';
import { ruleDelay, ruleStatus, type PageRule } from '../../store/rules';

export const ACTIONS = ['mock', 'breakpoint', 'delay', 'fail'] as const;

export function actionLabel(action: string): string {
  switch (action) {
    case 'mock': return text('Mock response', 'Подмена ответа');
    case 'breakpoint': return text('Breakpoint', 'Точка останова');
    case 'delay': return text('Delay', 'Задержка');
    case 'fail': return text('Fail', 'Ошибка');
    default: return action;
  }
}

export function ruleTitle(r: PageRule): string {
  return r.name || r.url || text('Any URL', 'Любой URL');
}

export function ruleSummary(r: PageRule): string {
  switch (r.action) {
    // What goes out, not what storage holds.
    case 'mock': return `→ ${ruleStatus(r.status)}`;
    case 'delay': return `+${ruleDelay(r.delayMs)} ms`;
    case 'fail': return r.error;
    case 'breakpoint': {
      const phases: string[] = [];
      if (r.onRequest) phases.push(text('request', 'запрос'));
      if (r.onResponse) phases.push(text('response', 'ответ'));
      return phases.join(' + ');
    }
    default: return '';
  }
}

const fieldNumber = (entry: string): number => (entry.trim() === '' ? NaN : Number(entry));

/** The mock status field, read as the proxy reads statuses. */
export const readStatus = (entry: string): number => ruleStatus(fieldNumber(entry));

/** The delay field, read as the proxy reads delays. */
export const readDelay = (entry: string): number => ruleDelay(fieldNumber(entry));

/** Drag and drop: the dragged rule takes the index the target had. */
export function moveRule(list: PageRule[], from: string, to: string): PageRule[] {
  const i = list.findIndex((r) => r.id === from);
  const j = list.findIndex((r) => r.id === to);
  if (i < 0 || j < 0 || i === j) return list;
  const next = list.slice();
  const [moved] = next.splice(i, 1);
  next.splice(j, 0, moved);
  return next;
}
