// Reads robot-sim's MCAP log back with @mcap/core, front to back and through
// its index, and holds it against the run's trace: every topic there, one
// message per trace record on the topic of its kind, times in order and at
// the trace's times, and messages that decode to what the trace says.
//
//   node mcap_read.js RUN.mcap OUTPUT-FOLDER
"use strict";
const fs = require("fs");
const path = require("path");
const assert = require("assert/strict");
const { McapIndexedReader, McapStreamReader } = require("@mcap/core");

const [mcapFile, outDir] = process.argv.slice(2);
const trace = fs.readFileSync(path.join(outDir, "trace.jsonl"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
const bytes = fs.readFileSync(mcapFile);

// The topic each kind of trace record goes to.
function topicOf(ev) {
  return {out: "/log", err: "/log", frame: "/link/to_controller", answer: "/link/from_controller",
    ranger: "/rangers", switch: "/switches", peer: "/peer"}[ev] || "/sim/events";
}

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return ~c >>> 0;
}

async function main() {
  // Front to back, as a viewer streaming the file reads it (CRCs checked).
  const stream = new McapStreamReader({ validateCrcs: true });
  stream.append(bytes);
  const streamed = [];
  const channels = new Map();
  const schemas = new Map();
  let dataEnd = null;
  for (let rec; (rec = stream.nextRecord()); ) {
    if (rec.type === "Message") streamed.push(rec);
    if (rec.type === "Channel") channels.set(rec.id, rec);
    if (rec.type === "Schema") schemas.set(rec.id, rec);
    if (rec.type === "DataEnd") dataEnd = rec;
  }
  assert.ok(stream.done(), "the stream reader finds a whole file");
  assert.ok(dataEnd && dataEnd.dataSectionCrc !== 0, "the data section carries its CRC");

  // Through the summary and the chunk indexes.
  const readable = {
    size: async () => BigInt(bytes.length),
    read: async (offset, size) => bytes.subarray(Number(offset), Number(offset + size)),
  };
  const reader = await McapIndexedReader.Initialize({ readable });
  const indexed = [];
  for await (const m of reader.readMessages({ validateCrcs: true })) indexed.push(m);
  assert.equal(indexed.length, streamed.length, "both readers see every message");
  assert.equal(crc32(bytes.subarray(0, Number(reader.dataEndOffset))), dataEnd.dataSectionCrc,
    "the data section's CRC");
  assert.equal(Number(reader.statistics.messageCount), streamed.length);

  const topic = new Map([...reader.channelsById.values()].map((c) => [c.id, c.topic]));
  const byTopic = {};
  for (const m of indexed) (byTopic[topic.get(m.channelId)] = byTopic[topic.get(m.channelId)] || []).push(m);

  // Every channel there, with a JSON schema the viewers know where one exists.
  const want = {"/field": 1};
  for (const r of trace) want[topicOf(r.ev)] = (want[topicOf(r.ev)] || 0) + 1;
  const cameras = trace.filter((r) => r.ev === "camera").length;
  if (cameras) want["/camera/image"] = cameras;
  for (const t of Object.keys(want))
    assert.ok([...topic.values()].includes(t), "channel " + t + " is in the log");
  for (const c of reader.channelsById.values()) {
    assert.equal(c.messageEncoding, "json");
    assert.equal(reader.schemasById.get(c.schemaId).encoding, "jsonschema");
  }
  const schemaOf = (t) => reader.schemasById.get([...reader.channelsById.values()].find((c) => c.topic === t).schemaId).name;
  assert.equal(schemaOf("/field"), "foxglove.SceneUpdate");
  assert.equal(schemaOf("/robot"), "foxglove.SceneUpdate");
  assert.equal(schemaOf("/log"), "foxglove.Log");
  assert.equal(schemaOf("/robot/pose"), "foxglove.PoseInFrame");
  if (cameras) assert.equal(schemaOf("/camera/image"), "foxglove.CompressedImage");

  // Message counts equal to the trace's.
  for (const [t, n] of Object.entries(want))
    assert.equal((byTopic[t] || []).length, n, "messages on " + t);
  assert.ok(byTopic["/robot"].length >= 2);
  assert.equal(byTopic["/robot"].length, byTopic["/robot/pose"].length);

  // Times in order, in the file and through the index, and at the trace's times.
  const meta = [];
  for await (const m of reader.readMetadata({ name: "run" })) meta.push(m);
  assert.equal(meta.length, 1);
  const base = BigInt(meta[0].metadata.get("time_base_s")) * 1000000000n;
  for (const list of [streamed, indexed])
    for (let i = 1; i < list.length; i++)
      assert.ok(list[i].logTime >= list[i - 1].logTime, "message " + i + " is not before the one ahead of it");
  const at = (r) => base + BigInt(Math.round(r.t * 1000)) * 1000000n;
  const decode = (m) => JSON.parse(new TextDecoder().decode(m.data));
  for (const kind of ["frame", "answer", "ranger", "out", "peer"]) {
    const recs = trace.filter((r) => r.ev === kind);
    const msgs = (byTopic[topicOf(kind)] || []).filter((m) => kind !== "out" || decode(m).file === "stdout");
    assert.deepEqual(msgs.map((m) => m.logTime), recs.map(at), "times of " + kind + " records");
  }

  // Messages decoded and compared with the trace.
  const start = trace.find((r) => r.ev === "start");
  assert.equal(meta[0].metadata.get("world"), start.world);
  if (start.seed !== undefined) // a recording of the robot has none
    assert.equal(meta[0].metadata.get("seed"), String(start.seed));
  const firstFrame = trace.find((r) => r.ev === "frame");
  const f = decode(byTopic["/link/to_controller"][0]);
  for (const k of ["cmd", "code", "v1", "v2", "t"]) assert.equal(f[k], firstFrame[k], "frame field " + k);
  assert.equal(typeof f.meaning, "string");
  const firstLine = trace.find((r) => r.ev === "out" || r.ev === "err");
  const log = decode(byTopic["/log"][0]);
  assert.equal(log.message, firstLine.text);
  assert.equal(BigInt(log.timestamp.sec) * 1000000000n + BigInt(log.timestamp.nsec), at(firstLine));
  const firstRanger = trace.find((r) => r.ev === "ranger");
  if (firstRanger) {
    const g = decode(byTopic["/rangers"][0]);
    for (const k of ["address", "raw", "cm", "t"]) assert.equal(g[k], firstRanger[k], "ranger field " + k);
  }
  const end = trace.find((r) => r.ev === "end");
  const pose = decode(byTopic["/robot/pose"][byTopic["/robot/pose"].length - 1]).pose;
  assert.ok(Math.abs(pose.position.x * 100 - end.x) < 0.06 && Math.abs(pose.position.y * 100 - end.y) < 0.06,
    "the last pose is the run's end: " + JSON.stringify(pose.position) + " against " + end.x + ", " + end.y);
  const h = 2 * Math.atan2(pose.orientation.z, pose.orientation.w) * 180 / Math.PI;
  assert.ok(Math.abs(((h - end.h + 540) % 360) - 180) < 0.06, "the last heading " + h + " against " + end.h);
  if (cameras) {
    const img = decode(byTopic["/camera/image"][0]);
    assert.equal(img.format, "png");
    const png = Buffer.from(img.data, "base64");
    assert.deepEqual(png, fs.readFileSync(path.join(outDir, "frames", "frame_0001.png")));
  }
  console.log("mcap: " + indexed.length + " messages on " + topic.size + " channels match the trace of " + trace.length + " records");
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
