// The page's words for the states that apps report in the protocol's terms:
// the protocol's own word in English, its Russian counterpart in Russian. A
// value the page does not know is shown as it came.

import { isRussian } from '../../i18n/text';

type Words = Readonly<Record<string, string>>;

const word = (ru: Words) => (value: string): string =>
  isRussian && Object.prototype.hasOwnProperty.call(ru, value) ? ru[value] : value;

/** The shown state of a query (`queryState`). */
export const queryStateWord = word({
  fresh: 'свежий', fetching: 'загрузка', paused: 'пауза', error: 'ошибка', pending: 'ожидание', inactive: 'неактивен', stale: 'устарел',
});

/** A query's `status`. */
export const queryStatusWord = word({ success: 'успешно', error: 'ошибка', pending: 'ожидание', loading: 'загрузка' });

/** A query's `fetchStatus`. */
export const fetchStatusWord = word({ fetching: 'загрузка', paused: 'пауза', idle: 'простой' });

/** A WebSocket connection's `state`. */
export const socketStateWord = word({ connecting: 'подключение', open: 'открыто', closing: 'закрывается', closed: 'закрыто', error: 'ошибка' });

/** An analytics event's `kind`. */
export const analyticsKindWord = word({ event: 'событие', screen: 'экран', identify: 'идентификация', user: 'пользователь' });
