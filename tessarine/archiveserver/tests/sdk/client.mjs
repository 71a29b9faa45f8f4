// Drives "tessarine --mcp-serve" with the official MCP TypeScript SDK client over stdio, the way
// an AI client application does, against the fixture archive next to this script.
//
//   node client.mjs <tessarine executable> <data root holding Meetings/>

import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { EmptyResultSchema } from "@modelcontextprotocol/sdk/types.js";

const [executable, dataRoot] = process.argv.slice(2);
if (!executable || !dataRoot) {
  console.error("usage: node client.mjs <executable> <data root>");
  process.exit(2);
}

const env = { ...process.env, TESSARINE_DATA_ROOT: dataRoot };
for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"]) delete env[name];

const transport = new StdioClientTransport({ command: executable, args: ["--mcp-serve"], env, stderr: "pipe" });
let serverErrors = "";
transport.stderr?.on("data", (chunk) => (serverErrors += chunk));

const client = new Client({ name: "tessarine-sdk-test", version: "1.0.0" });
await client.connect(transport);

assert.deepEqual(client.getServerVersion(), { name: "tessarine", version: "1.0.0" });
assert.deepEqual(client.getServerCapabilities(), { tools: {} });
assert.match(client.getInstructions(), /^Read-only access to the local Tessarine meeting archive/);

const { tools } = await client.listTools();
assert.deepEqual(
  tools.map((t) => t.name),
  ["list_meetings", "search", "get_meeting", "get_transcript_segment", "list_people", "get_person",
   "get_meeting_insights", "archive_stats", "get_trends"],
);
for (const t of tools) assert.equal(t.annotations.readOnlyHint, true, t.name);

// A tool's object arrives as JSON text in a single text block.
async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, name);
  assert.equal(result.content[0].type, "text", name);
  if (result.isError) return { error: result.content[0].text };
  return JSON.parse(result.content[0].text);
}

const pricing = "6F1C2B7E-1A53-4C8B-9E0D-2D7A4B1C9E01";
const status = "0B9E4D21-77C2-4F0A-8A3E-5C6D7E8F9A02";
const priya = "9D3A5B6C-0E1F-4A2B-8C3D-4E5F6A7B8C03";

// list_meetings, following next_cursor to the end.
const first = await call("list_meetings", { limit: 2 });
assert.equal(first.total, 3);
assert.deepEqual(first.meetings.map((m) => m.id), [pricing, status]);
assert.equal(first.next_cursor, "offset:2");
const second = await call("list_meetings", { limit: 2, cursor: first.next_cursor });
assert.deepEqual(second.meetings.map((m) => m.id), [priya]);
assert.equal(second.next_cursor, undefined);
assert.equal(first.meetings[0].date, "2026-08-03T15:00:00Z");
assert.equal(first.meetings[0].duration_minutes, 30);
const byName = await call("list_meetings", { participant: "dana", from: "2026-08-03" });
assert.deepEqual(byName.meetings.map((m) => m.id), [pricing]);

// search: a summary hit and transcript hits with provenance, newest meeting first.
const hits = await call("search", { query: "pricing decision" });
assert.ok(hits.total >= 2, JSON.stringify(hits));
assert.equal(hits.hits[0].meeting_id, pricing);
const transcriptHits = await call("search", { query: "PRICING", scope: "transcripts", limit: 1 });
assert.equal(transcriptHits.hits.length, 1);
assert.equal(transcriptHits.hits[0].ts_sec, 0);
assert.equal(transcriptHits.next_cursor, "offset:1");
const nextHit = await call("search", { query: "PRICING", scope: "transcripts", limit: 1, cursor: "offset:1" });
assert.equal(nextHit.hits[0].ts_sec, 20);
assert.equal(nextHit.hits[0].speaker, "Dana Lee");

// get_meeting and get_transcript_segment.
const meeting = await call("get_meeting", { id: pricing.toLowerCase() });
assert.equal(meeting.title, "Pricing review");
assert.equal(meeting.notes, "Ask Omar about the rollout.");
const page = await call("get_transcript_segment", { meeting_id: pricing, limit: 2 });
assert.equal(page.total_lines, 3);
assert.equal(page.lines.length, 2);
assert.equal(page.next_cursor, "offset:2");
const rest = await call("get_transcript_segment", { meeting_id: pricing, limit: 2, cursor: page.next_cursor });
assert.equal(rest.lines.length, 1);
assert.equal(rest.next_cursor, undefined);

// People.
const people = await call("list_people");
const dana = people.people.find((p) => p.id === "dana@example.com");
assert.equal(dana.name, "Dana Lee");
assert.equal(dana.meeting_count, 2);
assert.equal(dana.last_met, "2026-08-03T15:00:00Z");
assert.equal(dana.has_notes, false);
const person = await call("get_person", { id: "DANA@EXAMPLE.COM" });
assert.deepEqual(person.meetings.map((m) => m.id), [pricing, status]);
const nobody = await call("get_person", { id: "Zed" });
assert.equal(nobody.error, 'no person matching "Zed" in the archive; try list_people');

// Insights, statistics and trends.
const insights = await call("get_meeting_insights", { id: pricing });
assert.equal(insights.insights.meetingType, "planning");
assert.equal(insights.note, undefined);
const none = await call("get_meeting_insights", { id: status });
assert.equal(none.insights, null);
assert.equal(none.note, "This meeting has not been analyzed.");
const stats = await call("archive_stats");
assert.equal(stats.meeting_count, 3);
assert.equal(stats.recorded_hours, 1.4);
assert.equal(stats.with_transcript, 1);
assert.equal(stats.with_insights, 1);
assert.equal(stats.first_meeting, "2026-07-28T13:00:00Z");
assert.equal(stats.last_meeting, "2026-08-03T15:00:00Z");
const trends = await call("get_trends", { from: "2026-08-01", to: "2026-08-03" });
assert.equal(trends.meeting_count, 2);
assert.equal(trends.user_talk_share_percent, 25);
assert.equal(trends.filler_words_per_minute, 2.5);
assert.deepEqual(trends.meeting_types, { planning: 1 });
assert.equal(trends.top_participants[0].name, "Dana Lee");

// Failures are tool results, never protocol errors.
const bad = await call("get_meeting", { id: "not-a-uuid" });
assert.equal(bad.error, "a meeting id (uuid) is required");
await assert.rejects(client.request({ method: "no/such" }, EmptyResultSchema), /unknown method no\/such/);

await client.close();
// The foreign file of the fixture is reported on standard error, not in the reply stream.
assert.match(serverErrors, /foreign\.json/);
console.log("archive server: SDK client end-to-end passed");
