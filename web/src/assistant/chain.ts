// The start-up chain of the assistant bridge: requests answered from the
// device store, statuses followed, settings pushed whenever they change.

import type { BridgePort } from '../store/bridgePort';
import { mcp as defaultStore, type McpStatus, type McpStore } from './mcp';
import { handleRpc as defaultHandler } from './rpc';

const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

function toStatus(v: unknown): McpStatus | null {
  if (!isObj(v)) return null;
  return { running: v.running === true, error: typeof v.error === 'string' ? v.error : '' };
}

/** The answer to a relayed request, or the -32603 error when answering failed. */
export function answerRequest(message: unknown, handle: (m: unknown) => unknown): unknown {
  try {
    return handle(message) ?? null;
  } catch (e) {
    const id = isObj(message) && message.id !== undefined ? message.id : null;
    const text = e instanceof Error ? `${e.name}: ${e.message}` : String(e);
    return { jsonrpc: '2.0', id, error: { code: -32603, message: text } };
  }
}

export async function startAssistantChain(
  port: BridgePort,
  store: McpStore = defaultStore,
  handle: (m: unknown) => unknown = defaultHandler,
): Promise<void> {
  if (!port.inShell()) return;
  await port.listen('mcp-request', (p) => {
    if (!isObj(p)) return;
    port.invoke('mcp_reply', { id: p.id, message: answerRequest(p.message, handle) }).catch(() => {});
  });
  await port.listen('mcp-status', (p) => {
    const s = toStatus(p);
    if (s) store.setStatus(s);
  });
  let pushed = '';
  const push = () => {
    const { enabled, port: tcp, token } = store.settings;
    const key = `${enabled}|${tcp}|${token}`;
    if (key === pushed) return;
    pushed = key;
    port.invoke('mcp_configure', { enabled, port: tcp, token }).then(
      (answer) => {
        const s = toStatus(answer);
        if (s) store.setStatus(s);
      },
      () => {},
    );
  };
  push();
  store.subscribe(push);
}
