// Opens robot-sim's report.html in Debian's chromium (headless, driven by
// playwright-core) and checks that the page built its parts, that it loads
// nothing from a network, that its records are the trace's, that moving
// the slider to a time of the trace shows the pose and the program line
// the trace has there, that clicks on a line and on an expectation move
// the slider, that play moves it, and that its screenshot is not blank
// (kept as report-screenshot.png).
//
//   node report_page.js CHROMIUM OUTPUT-FOLDER
"use strict";
const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const assert = require("assert/strict");
const { chromium } = require("playwright-core");

const [browserPath, outDir] = process.argv.slice(2);
const trace = fs.readFileSync(path.join(outDir, "trace.jsonl"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
const ms = (r) => Math.round(r.t * 1000);

// Colours of a PNG screenshot (8-bit RGB or RGBA, not interlaced): how many
// distinct ones, and the share of the commonest.
function pngColours(buf) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at), type = buf.toString("ascii", at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, "8 bits per channel");
      channels = {2: 3, 6: 4}[body[9]];
      assert.ok(channels, "RGB or RGBA");
    }
    if (type === "IDAT") idat.push(body);
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  let prev = Buffer.alloc(stride);
  const counts = new Map();
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      let p = 0;
      if (f === 1) p = a;
      else if (f === 2) p = b;
      else if (f === 3) p = (a + b) >> 1;
      else if (f === 4) {
        const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + p) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      const k = line.readUIntBE(x * channels, 3);
      counts.set(k, (counts.get(k) || 0) + 1);
    }
    prev = line;
  }
  return {distinct: counts.size, commonest: Math.max(...counts.values()) / (width * height)};
}

async function main() {
  const root = typeof process.getuid === "function" && process.getuid() === 0;
  const browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    chromiumSandbox: !root, // the sandbox cannot run as root
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
    const errors = [], fetched = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
    page.on("request", (r) => fetched.push(r.url()));
    await page.goto("file://" + path.resolve(outDir, "report.html"), { waitUntil: "load" });
    assert.deepEqual(errors, [], "the page runs without errors");
    assert.deepEqual(fetched.filter((u) => !u.startsWith("file://")), [], "nothing from a network");

    // The page's records, made from its columns, are the trace's (a frame
    // and an answer with its meaning in words).
    const records = await page.evaluate(() => D.trace.map((r) => {
      const c = Object.assign({}, r);
      delete c._i;
      delete c.meaning;
      return c;
    }));
    assert.deepStrictEqual(records, trace, "the page's records are the trace's");
    const meant = await page.evaluate(() => D.trace.filter((r) => (r.ev === "frame" || r.ev === "answer") && !r.meaning).length);
    assert.equal(meant, 0, "every frame and answer told in words");

    // The parts.
    const start = trace.find((r) => r.ev === "start");
    const end = trace.find((r) => r.ev === "end");
    const head = await page.textContent("#head");
    // A recording of the robot (robot-sim report FILE) has no seed, no
    // verdict and no field it could know: it says so, and draws no walls.
    const recorded = await page.evaluate(() => D.run.recorded);
    const walls = await page.locator("#svg line[stroke='#37474f']").count();
    if (recorded) {
      assert.ok(head.startsWith("robot recording") && head.includes(start.world) && head.includes("dead reckoning"), head);
      assert.match(head, /program ended: the recording ends at [0-9.]+ s/);
      assert.equal(walls, 0, "no walls drawn for a recording");
    } else {
      assert.ok(head.includes(start.world) && head.includes("seed: " + start.seed), head);
      assert.match(head, /real-time factor: [0-9.]+/);
      const exit = trace.find((r) => r.ev === "exit");
      assert.ok(head.includes(exit.status !== undefined ? "program ended: exit status " + exit.status
        : "program ended: ended by signal " + exit.signal), head);
      assert.ok(walls >= 4, "walls drawn: " + walls);
    }
    assert.equal(await page.getAttribute("#slider", "max"), String(ms(end)));
    const expects = trace.filter((r) => r.ev === "expect");
    assert.equal(await page.locator("#expect-list [data-t]").count(), expects.length);
    assert.equal(await page.locator("#expect-list .badge.fail").count(), expects.filter((e) => !e.ok).length);
    assert.ok(await page.locator("#list-out [data-t]").count() > 0);
    assert.ok(await page.locator("#list-link [data-t]").count() > 0);
    const cameras = trace.filter((r) => r.ev === "camera");
    if (cameras.length) {
      assert.ok(await page.$eval("#frame-img", (i) => i.complete && i.naturalWidth > 0), "the camera frame shows");
      const stages = await page.$$eval("#stages img", (l) => l.map((i) => i.complete && i.naturalWidth > 0));
      assert.ok(stages.length > 0 && stages.every(Boolean), "the stage images show");
    }
    const rangers = trace.filter((r) => r.ev === "ranger").length;
    assert.equal(await page.locator("#state-table tr").count() >= 4, true);

    // A known time: the middle motion end, where the trace tells the pose.
    const ends = trace.filter((r) => r.ev === "motion_end");
    const known = ends[Math.floor(ends.length / 2)];
    const t = ms(known);
    await page.$eval("#slider", (s, v) => { s.value = v; s.dispatchEvent(new Event("input")); }, t);
    const pose = await page.$eval("#pose", (p) => [+p.dataset.x, +p.dataset.y, +p.dataset.h]);
    assert.deepEqual(pose, [known.x, known.y, known.h], "pose at " + known.t + " s");
    assert.equal((await page.textContent("#clock")).startsWith("t = " + known.t.toFixed(3) + " s"), true);
    // The program's line there: the last one printed at or before it.
    const lines = trace.filter((r) => r.ev === "out").concat(trace.filter((r) => r.ev === "err"));
    lines.sort((a, b) => ms(a) - ms(b));
    const line = lines.filter((r) => ms(r) <= t).pop();
    const current = await page.textContent("#list-out .current");
    assert.equal(current.trim(), ((ms(line) / 1000).toFixed(3) + " " + line.text).trim(),
      "the current line at " + known.t + " s");
    assert.equal(await page.locator("#list-out .current ~ div.future").count() > 0 ||
      lines[lines.length - 1] === line, true, "later lines are marked as still to come");
    if (rangers) {
      const rows = await page.textContent("#state-table");
      const g = trace.filter((r) => r.ev === "ranger" && ms(r) <= t).pop();
      if (g) assert.ok(rows.includes(g.raw > 0 ? "reads " + (g.raw + 5) + " cm" : "no echo"), rows);
    }

    // Half-way through a drive the robot stands on the line from where it
    // started to where it stopped, about half-way along.
    const drive = trace.findIndex((r) => r.ev === "frame" && r.code === 2 && r.v1 !== 0 && r.v2 !== 0);
    const from = trace.slice(0, drive).filter((r) => r.ev === "motion_end").pop();
    const to = drive >= 0 ? trace.slice(drive).find((r) => r.ev === "motion_end") : undefined;
    if (from && to) {
      const tm = Math.round((ms(trace[drive]) + ms(to)) / 2);
      await page.$eval("#slider", (s, v) => { s.value = v; s.dispatchEvent(new Event("input")); }, tm);
      const [x, y] = await page.$eval("#pose", (p) => [+p.dataset.x, +p.dataset.y]);
      const a = Math.hypot(x - from.x, y - from.y), b = Math.hypot(to.x - x, to.y - y);
      const whole = Math.hypot(to.x - from.x, to.y - from.y);
      assert.ok(Math.abs(a + b - whole) < 0.5 && a > 0.3 * whole && a < 0.7 * whole,
        "pose at " + tm / 1000 + " s: (" + x + ", " + y + ") on the way from (" + from.x + ", " + from.y + ") to (" + to.x + ", " + to.y + ")");
    }

    // A click on a line moves the slider to its time.
    const frames = trace.filter((r) => r.ev === "frame");
    const target = await page.locator("#list-link [data-t]").last();
    const tt = await target.getAttribute("data-t");
    await target.click();
    assert.equal(await page.inputValue("#slider"), tt, "clicked line's time");
    assert.ok(frames.length > 0);
    // A click on an expectation moves it to the time it was decided.
    if (expects.length) {
      const ex = page.locator("#expect-list [data-t]").first();
      await ex.click();
      assert.equal(await page.inputValue("#slider"), await ex.getAttribute("data-t"));
    }

    // Play moves the time on; pause holds it.
    await page.$eval("#slider", (s) => { s.value = 0; s.dispatchEvent(new Event("input")); });
    await page.selectOption("#speed", "1");
    await page.click("#play");
    await page.waitForFunction(() => +document.getElementById("slider").value > 0, null, { timeout: 10000 });
    await page.click("#play");
    const held = await page.inputValue("#slider");
    await page.waitForTimeout(200);
    assert.equal(await page.inputValue("#slider"), held, "paused");

    // The screenshot at the known time, which a person can look at.
    await page.$eval("#slider", (s, v) => { s.value = v; s.dispatchEvent(new Event("input")); }, t);
    await page.evaluate(() => window.scrollTo(0, 0));
    const png = await page.screenshot({ path: path.join(outDir, "report-screenshot.png") });
    const c = pngColours(png);
    assert.ok(c.distinct > 50 && c.commonest < 0.8, "screenshot not blank: " + JSON.stringify(c));
    assert.deepEqual(errors, [], "no errors while used");
    console.log("report page: parts built, pose and line at " + known.t + " s as in the trace, " + c.distinct + " colours in the screenshot");
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
