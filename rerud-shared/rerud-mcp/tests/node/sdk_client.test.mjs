// rerud-mcp driven by the official MCP TypeScript SDK client over its standard streams, on a
// suite container whose databases the sqlite3 program builds. Run by CTest:
//   node --test sdk_client.test.mjs   (RERUD_MCP_PROGRAM names the program)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ElicitRequestSchema, ListRootsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const program = process.env.RERUD_MCP_PROGRAM;
const uiCapability = { 'io.modelcontextprotocol/ui': { mimeTypes: ['text/html;profile=mcp-app'] } };

let container;

// The projection tables the graph reader relies on, and one row per node.
const projectionSchema = `
CREATE TABLE nodes (rowid INTEGER PRIMARY KEY, urn TEXT NOT NULL UNIQUE, type TEXT NOT NULL, app TEXT NOT NULL,
  title TEXT NOT NULL, subtitle TEXT, timestamp DATETIME, propsJSON TEXT NOT NULL DEFAULT '{}',
  searchText TEXT NOT NULL DEFAULT '', updatedAt DATETIME NOT NULL);
CREATE VIRTUAL TABLE nodes_fts USING fts5(searchText, content='nodes', content_rowid='rowid');
CREATE TRIGGER nodes_ai AFTER INSERT ON nodes BEGIN
  INSERT INTO nodes_fts(rowid, searchText) VALUES (new.rowid, new.searchText);
END;`;

function sql(database, statements) {
  execFileSync('sqlite3', ['-batch', join(container, database), statements]);
}

function node(app, type, id, title, props, subtitle) {
  const q = (s) => (s === null ? 'NULL' : `'${String(s).replaceAll("'", "''")}'`);
  sql(`${app}.projection.sqlite`,
    `INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt) VALUES (` +
    `${q(`rerud:${app}/${type}/${id}`)}, ${q(type)}, ${q(app)}, ${q(title)}, ${q(subtitle ?? null)}, ` +
    `'2025-03-04 05:06:07.089', ${q(JSON.stringify(props))}, ${q(title)}, '2025-03-04 05:06:07.089');`);
}

before(() => {
  container = mkdtempSync(join(tmpdir(), 'rerud-mcp-sdk-'));
  for (const app of ['riri', 'rure', 'zuruz']) sql(`${app}.projection.sqlite`, projectionSchema);
  node('riri', 'meeting', 'm1', 'Acme kickoff', { attendees: ['Ann'] });
  node('riri', 'task', 't1', 'Acme offer follow-up', { done: false }, 'Ann');
  node('zuruz', 'invoice', 'i1', 'Acme invoice 7', { totalCents: 120000 }, '1.200,00 EUR');
  node('rure', 'timeentry', 'e1', 'Acme website work', { durationMinutes: 90 });
});

after(() => rmSync(container, { recursive: true, force: true }));

// A connected client; `answer` is the user's reply to every elicitation, `roots` the client's
// workspace roots and `env` more environment for the program.
async function connect({ capabilities = {}, answer, roots, env = {} } = {}) {
  const client = new Client({ name: 'rerud-sdk-test', version: '1.0.0' }, { capabilities });
  const asked = [];
  if (answer) {
    client.setRequestHandler(ElicitRequestSchema, async (request) => {
      asked.push(request.params.message);
      return answer;
    });
  }
  if (roots) client.setRequestHandler(ListRootsRequestSchema, async () => ({ roots }));
  const transport = new StdioClientTransport({
    command: program,
    env: { ...process.env, RERUD_CONTAINER_DIR: container, ...env },
    stderr: 'pipe',
  });
  // The client hands the version the server answered to its transport.
  const negotiated = {};
  transport.setProtocolVersion = (version) => { negotiated.version = version; };
  await client.connect(transport);
  return { client, asked, negotiated };
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

test('initialize: version, server facts and the instructions', async () => {
  const { client, negotiated } = await connect();
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'rerud', version: '1.8.1' });
    assert.equal(Buffer.byteLength(client.getInstructions(), 'utf8'), 4361);
    const capabilities = client.getServerCapabilities();
    assert.deepEqual(capabilities.tools, { listChanged: false });
    assert.equal(capabilities.resources, undefined);
    // The SDK offers its newest revision, which the server does not speak: it answers its own default.
    assert.equal(negotiated.version, '2025-06-18');
  } finally {
    await client.close();
  }
});

test('tools/list: ten tools, view links only for a client with the UI extension', async () => {
  const plain = await connect();
  const ui = await connect({ capabilities: { extensions: uiCapability } });
  try {
    const tools = (await plain.client.listTools()).tools;
    assert.deepEqual(tools.map((t) => t.name), ['search', 'get_node', 'traverse', 'list_projects', 'list_actions',
      'invoke_action', 'get_meeting_transcript', 'list_nodes', 'get_engagement_summary', 'setup_tracking']);
    assert.ok(tools.every((t) => t._meta === undefined));
    const linked = (await ui.client.listTools()).tools.filter((t) => t._meta).map((t) => [t.name, t._meta['ui/resourceUri']]);
    assert.deepEqual(linked, [['search', 'ui://rerud/search-results.html'],
      ['get_meeting_transcript', 'ui://rerud/meeting-recap.html'], ['list_nodes', 'ui://rerud/time-entries.html'],
      ['get_engagement_summary', 'ui://rerud/time-entries.html']]);
    assert.ok(ui.client.getServerCapabilities().resources);
  } finally {
    await plain.client.close();
    await ui.client.close();
  }
});

test('tools/call: graph tools, refusals and unknown tools', async () => {
  const { client } = await connect();
  try {
    const hits = JSON.parse(text(await client.callTool({ name: 'search', arguments: { query: 'acme' } })));
    assert.deepEqual(hits.map((h) => h.urn).sort(),
      ['rerud:riri/meeting/m1', 'rerud:rure/timeentry/e1', 'rerud:zuruz/invoice/i1']);
    const invoice = hits.find((h) => h.type === 'invoice');
    assert.equal(invoice.props, undefined);
    assert.match(invoice.redacted, /^financial details need sensitive_data_confirmed: true/);

    const node = JSON.parse(text(await client.callTool({ name: 'get_node', arguments: { urn: 'rerud:riri/meeting/m1' } })));
    assert.equal(node.node.timestamp, '2025-03-04T05:06:07.089Z');
    assert.deepEqual(node.neighbors, []);
    const bad = await client.callTool({ name: 'get_node', arguments: { urn: 'rerud:riri/meeting' } });
    assert.equal(bad.isError, false);
    assert.deepEqual(JSON.parse(text(bad)), { error: 'invalid urn: rerud:riri/meeting' });

    const refused = await client.callTool({ name: 'list_nodes', arguments: { node_type: 'invoice' } });
    assert.equal(refused.isError, true);
    assert.equal(text(refused), 'Sensitive zuruz financial data: ask the user for explicit confirmation, then retry ' +
      'with sensitive_data_confirmed: true.');
    const unknown = await client.callTool({ name: 'nope', arguments: {} });
    assert.equal(unknown.isError, true);
    assert.equal(text(unknown), 'Unknown tool: nope');
  } finally {
    await client.close();
  }
});

test('tools/call: projects, billing and actions on an empty core', async () => {
  const { client } = await connect();
  try {
    const call = async (name, args = {}) => {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, false, `${name}: ${text(result)}`);
      return JSON.parse(text(result));
    };
    assert.deepEqual(await call('list_projects'), []);
    assert.deepEqual(await call('list_actions'), []);
    assert.deepEqual(await call('get_engagement_summary'), { rateMissing: [], ready: [], scanned: 0, unassigned: [] });
    assert.deepEqual(await call('invoke_action', { action_id: 'rure.quickTrack', params: { projectName: 'Web/Site' } }),
      { error: 'unknown action: rure.quickTrack (not in registry)' });
  } finally {
    await client.close();
  }
});

test('setup_tracking: a client without elicitation or roots cannot confirm; a root can', async () => {
  const home = mkdtempSync(join(tmpdir(), 'rerud-mcp-sdk-home-'));
  const site = join(home, 'code', 'site');
  mkdirSync(site, { recursive: true });
  const args = { project: ' Website ', client: 'Acme', directory: site };
  try {
    const plain = await connect({ env: { HOME: home } });
    try {
      const result = await plain.client.callTool({ name: 'setup_tracking', arguments: args });
      assert.equal(result.isError, true);
      assert.match(text(result), /can neither ask them \(MCP elicitation\) nor name its workspace folders/);
      assert.equal(existsSync(join(site, '.rure')), false);
    } finally {
      await plain.client.close();
    }
    const rooted = await connect({ capabilities: { roots: {} }, env: { HOME: home },
      roots: [{ uri: `file://${join(home, 'elsewhere')}` }, { uri: `file://${join(home, 'code')}` }] });
    try {
      const result = await rooted.client.callTool({ name: 'setup_tracking', arguments: args });
      assert.equal(result.isError, false, text(result));
      assert.match(text(result), /^Tracking set up for project "Acme \/ Website" in /);
      assert.equal(readFileSync(join(site, '.rure'), 'utf8'), 'Acme / Website\n');
      const settings = JSON.parse(readFileSync(join(site, '.claude', 'settings.local.json'), 'utf8'));
      assert.deepEqual(Object.keys(settings.hooks),
        ['PostToolUse', 'SessionEnd', 'SessionStart', 'Stop', 'UserPromptSubmit']);
      assert.equal(statSync(join(home, '.rure', 'rure-agent-hook.sh')).mode & 0o777, 0o755);
    } finally {
      await rooted.client.close();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('elicitation: an accept shows the invoices unless it sets allow to false', async () => {
  const cases = [
    { answer: { action: 'accept', content: { allow: true } }, allowed: true },
    { answer: { action: 'accept', content: { allow: false } }, allowed: false },
    { answer: { action: 'accept' }, allowed: true },
    { answer: { action: 'accept', content: { allow: 'no' } }, allowed: true },
    { answer: { action: 'cancel' }, allowed: false },
    { answer: { action: 'decline' }, allowed: false },
  ];
  for (const { answer, allowed } of cases) {
    const { client, asked } = await connect({ capabilities: { elicitation: {} }, answer });
    try {
      const result = await client.callTool({
        name: 'list_nodes', arguments: { node_type: 'invoice', sensitive_data_confirmed: true } });
      assert.equal(asked.length, 1, JSON.stringify(answer));
      assert.match(asked[0], /^An AI assistant asks to read your zuruz financial data .*\(tool list_nodes\)\. Allow it for this request\?$/);
      if (allowed) {
        assert.equal(result.isError, false);
        assert.equal(JSON.parse(text(result))[0].props.totalCents, 120000);
      } else {
        assert.equal(result.isError, true, JSON.stringify(answer));
        assert.match(text(result), /^The user declined to share their zuruz financial data/);
      }
    } finally {
      await client.close();
    }
  }
});

test('a sharing switch grants without asking', async () => {
  mkdirSync(join(container, 'ai-sharing'), { recursive: true });
  writeFileSync(join(container, 'ai-sharing', 'riri.json'), '{"shareContent": true}');
  const { client, asked } = await connect({ capabilities: { elicitation: {} }, answer: { action: 'decline' } });
  try {
    const hits = JSON.parse(text(await client.callTool({
      name: 'search', arguments: { query: 'offer', sensitive_data_confirmed: true } })));
    assert.deepEqual(hits.map((h) => [h.urn, h.title]), [['rerud:riri/task/t1', 'Acme offer follow-up']]);
    assert.equal(asked.length, 0);
  } finally {
    rmSync(join(container, 'ai-sharing'), { recursive: true, force: true });
    await client.close();
  }
});

test('prompts: list and get', async () => {
  const { client } = await connect();
  try {
    const prompts = (await client.listPrompts()).prompts;
    assert.deepEqual(prompts.map((p) => p.name), ['week_review', 'prepare_invoice', 'meeting_follow_up']);
    const invoice = await client.getPrompt({ name: 'prepare_invoice', arguments: { client: '  Acme   GmbH ' } });
    assert.match(invoice.messages[0].content.text, /^Prepare an invoice for the client "Acme GmbH"\.\n/);
    await assert.rejects(client.getPrompt({ name: 'prepare_invoice', arguments: {} }),
      /Invalid params: missing required argument: client/);
    await assert.rejects(client.getPrompt({ name: 'Week_Review' }), /Invalid params: unknown prompt: Week_Review/);
  } finally {
    await client.close();
  }
});
