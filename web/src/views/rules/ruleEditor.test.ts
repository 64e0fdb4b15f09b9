import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { harness } from '../../store/testSupport';
import { RuleEditor } from './RuleEditor';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const CAPTURED = '{"b":1,"a":[1,2],"big":12345678901234567890}';

let unmount: (() => void) | null = null;
afterEach(() => {
  act(() => unmount?.());
  unmount = null;
  document.body.innerHTML = '';
});

/** The editor on a mock rule prefilled from a captured response, as the Network view opens it. */
async function mockEditor() {
  const h = harness();
  await h.store.start();
  h.msg('A', { t: 'hello', app: 'X', platform: 'android', device: 'P' });
  h.msg('A', { t: 'net.start', id: '1', method: 'GET', url: 'https://h.test/p?q=1' });
  h.msg('A', { t: 'net.end', id: '1', status: 200, headers: { 'Content-Length': '44' }, body: CAPTURED });
  const host = document.body.appendChild(document.createElement('div'));
  const root = createRoot(host);
  act(() => root.render(createElement(RuleEditor, { store: h.store, rule: h.store.mockRule(h.store.requests[0]), formatBody: true, onClose: () => {} })));
  unmount = () => root.unmount();
  const bodyField = () => document.querySelectorAll('textarea')[1];
  const save = () => act(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Save')!.click());
  const sentBody = () => JSON.parse(h.bridge.sent().filter(([, t]) => t.startsWith('{"t":"rules"')).at(-1)![1]).list[0].body;
  return { h, bodyField, save, sentBody };
}

function type(field: HTMLTextAreaElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(field, value);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('a mock rule from a captured response', () => {
  it('shows the body formatted and, saved untouched, keeps the captured text byte for byte', async () => {
    const { h, bodyField, save, sentBody } = await mockEditor();
    expect(bodyField().value).toBe('{\n  "a": [\n    1,\n    2\n  ],\n  "b": 1,\n  "big": 12345678901234567890\n}');
    save();
    expect(h.store.rules[0].body).toBe(CAPTURED);
    expect(sentBody()).toBe(CAPTURED);
  });

  it('saves what is typed once the body is edited', async () => {
    const { h, bodyField, save, sentBody } = await mockEditor();
    const typed = bodyField().value.replace('"b": 1', '"b": 2');
    type(bodyField(), typed);
    save();
    expect([h.store.rules[0].body, sentBody()]).toEqual([typed, typed]);
  });

  it('saves the formatted text after Format JSON', async () => {
    const { h, bodyField, save } = await mockEditor();
    const shown = bodyField().value;
    act(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Format JSON')!.click());
    save();
    expect(h.store.rules[0].body).toBe(shown);
  });
});
