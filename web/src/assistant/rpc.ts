// JSON-RPC answers to the assistant requests that the core relays.

import { deviceStore } from '../store/instance';
import { mcp, type McpStore } from './mcp';
import { TOOLS, type ToolStore } from './tools';

export const PROTOCOL_VERSION = '2025-06-18';
const INSTRUCTIONS =
  'Vantrix is a debugger connected to a running mobile app. Read logs, network traffic, errors, state and storage, and create mock, delay or failure rules for requests.';

type Message = Record<string, unknown>;

export interface RpcDeps {
  store: ToolStore;
  settings: McpStore;
  now: () => number;
  clock: () => number;
  uuid: () => string;
}

const defaultDeps = (): RpcDeps => ({
  store: deviceStore,
  settings: mcp,
  now: Date.now,
  clock: () => performance.now(),
  uuid: () => globalThis.crypto.randomUUID(),
});

const isObj = (v: unknown): v is Message => v !== null && typeof v === 'object' && !Array.isArray(v);

function rpcError(id: unknown, code: number, message: string) {
  return { jsonrpc: '2.0', id, error: { code, message } };
}

function callTool(id: unknown, params: Message, deps: RpcDeps) {
  const name = typeof params.name === 'string' ? params.name : '';
  const tool = TOOLS.find((t) => t.name === name);
  if (!tool) return rpcError(id, -32602, `Unknown tool ${name}`);
  const args = isObj(params.arguments) ? params.arguments : {};
  const started = deps.clock();
  let result: Message;
  let ok = true;
  try {
    const value = tool.run(args, { store: deps.store, redact: deps.settings.settings.redact === true, now: deps.now, uuid: deps.uuid });
    result = {
      content: [{ type: 'text', text: JSON.stringify(value, null, 2) }],
      structuredContent: Array.isArray(value) ? { items: value } : value,
    };
  } catch (e) {
    ok = false;
    result = { content: [{ type: 'text', text: e instanceof Error ? e.message : String(e) }], isError: true };
  }
  const date = deps.now();
  deps.settings.addCallRecord({
    id: date + Math.random(),
    date,
    tool: name,
    args: JSON.stringify(args).slice(0, 300),
    ok,
    ms: Math.round(deps.clock() - started),
  });
  return { jsonrpc: '2.0', id, result };
}

/** The answer to one JSON-RPC message, or null for a notification. */
export function handleRpc(message: unknown, deps: RpcDeps = defaultDeps()): Message | null {
  const m = isObj(message) ? message : {};
  const id = m.id;
  if (id === undefined || id === null) return null;
  const params = isObj(m.params) ? m.params : {};
  const method = typeof m.method === 'string' ? m.method : '';
  const ok = (result: unknown) => ({ jsonrpc: '2.0', id, result });
  switch (method) {
    case 'initialize':
      return ok({
        protocolVersion: params.protocolVersion !== undefined && params.protocolVersion !== null ? params.protocolVersion : PROTOCOL_VERSION,
        capabilities: { tools: { listChanged: false } },
        serverInfo: { name: 'vantrix', title: 'Vantrix', version: '0.5.0' },
        instructions: INSTRUCTIONS,
      });
    case 'ping':
      return ok({});
    case 'tools/list':
      return ok({ tools: TOOLS.map((t) => ({ name: t.name, description: t.description, inputSchema: t.inputSchema })) });
    case 'resources/list':
      return ok({ resources: [] });
    case 'prompts/list':
      return ok({ prompts: [] });
    case 'tools/call':
      return callTool(id, params, deps);
    default:
      return rpcError(id, -32601, `Method not found: ${method}`);
  }
}
