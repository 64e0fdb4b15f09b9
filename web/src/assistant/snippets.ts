// Ready-made connection snippets for common agents, built from the settings.

import { text } from '../i18n/text';
import { endpointUrl, type McpSettings } from './mcp';

export interface Snippet {
  id: 'claude' | 'codex' | 'json' | 'stdio';
  title: string;
  text: string;
}

/** A path as one shell word: Windows paths in double quotes (they cannot hold one), others in single quotes. */
export function shellWord(path: string): string {
  if (/^[A-Za-z0-9_./:\\+-]+$/.test(path)) return path;
  if (/^[A-Za-z]:\\/.test(path)) return `"${path}"`;
  return `'${path.replace(/'/g, `'\\''`)}'`;
}

export function connectSnippets(s: Pick<McpSettings, 'port' | 'token'>, executable: string): Snippet[] {
  const url = endpointUrl(s);
  const json = { mcpServers: { vantrix: { url, headers: { Authorization: `Bearer ${s.token}` } } } };
  return [
    { id: 'claude', title: 'Claude Code', text: `claude mcp add --transport http vantrix ${url} --header "Authorization: Bearer ${s.token}"` },
    {
      id: 'codex',
      title: 'Codex',
      text: `export VANTRIX_MCP_TOKEN=${s.token}\ncodex mcp add vantrix --url ${url} --bearer-token-env-var VANTRIX_MCP_TOKEN`,
    },
    { id: 'json', title: text('Cursor, VS Code, other', 'Cursor, VS Code и другие'), text: JSON.stringify(json, null, 2) },
    { id: 'stdio', title: 'stdio', text: `${executable ? shellWord(executable) : 'vantrix'} --mcp` },
  ];
}

/** What the snippet box shows while the token is hidden. */
export function maskedSnippet(snippet: Snippet, token: string): string {
  return snippet.id === 'stdio' || token === '' ? snippet.text : snippet.text.split(token).join('•'.repeat(12));
}

export function maskedToken(token: string): string {
  return `${token.slice(0, 4)}${'•'.repeat(20)}${token.slice(-4)}`;
}
