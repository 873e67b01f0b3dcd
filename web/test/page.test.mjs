// The page of --html in a real browser (Debian's chromium, headless, driven
// by playwright-core), on a recording with a known contour: it loads with
// no network, draws the contour's points and the tier labels where the CSV
// and the TextGrid put them, zooms, selects, plays, and exports a
// correction that --pitch-from takes back.
//
//   VOCALYSE=build/release/vocalyse node --test web/test/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const tool = path.resolve(process.env.VOCALYSE || 'build/release/vocalyse');
const browserPath = process.env.CHROMIUM || ['/usr/bin/chromium', '/usr/bin/chromium-browser']
  .find((p) => existsSync(p));
const rate = 16000;

// Stretches of (seconds, pitch Hz or 0 for near silence).
const stretches = [[0.3, 0], [0.6, 120], [0.3, 0], [0.6, 220], [0.3, 0]];

// A pulse train through a resonator at 700 Hz, with +-1 noise between.
function recording() {
  const samples = [];
  let seed = 1;
  const r = 0.97;
  const w = (2 * Math.PI * 700) / rate;
  for (const [seconds, pitch] of stretches) {
    let y1 = 0;
    let y2 = 0;
    let phase = 0;
    for (let i = 0; i < Math.round(seconds * rate); ++i) {
      if (!pitch) {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        samples.push((seed >> 16) % 3 - 1);
        continue;
      }
      phase += pitch / rate;
      const pulse = phase >= 1 ? 1 : 0;
      if (phase >= 1) phase -= 1;
      const y = pulse * 3000 + 2 * r * Math.cos(w) * y1 - r * r * y2;
      y2 = y1;
      y1 = y;
      samples.push(Math.max(-32768, Math.min(32767, Math.round(y))));
    }
  }
  const data = Buffer.alloc(44 + samples.length * 2);
  data.write('RIFF', 0); data.writeUInt32LE(36 + samples.length * 2, 4); data.write('WAVE', 8);
  data.write('fmt ', 12); data.writeUInt32LE(16, 16); data.writeUInt16LE(1, 20); data.writeUInt16LE(1, 22);
  data.writeUInt32LE(rate, 24); data.writeUInt32LE(rate * 2, 28); data.writeUInt16LE(2, 32);
  data.writeUInt16LE(16, 34); data.write('data', 36); data.writeUInt32LE(samples.length * 2, 40);
  samples.forEach((s, i) => data.writeInt16LE(s, 44 + 2 * i));
  return data;
}

const textgrid = `File type = "ooTextFile"
Object class = "TextGrid"

xmin = 0
xmax = 2.1
tiers? <exists>
size = 2
item []:
    item [1]:
        class = "IntervalTier"
        name = "words"
        xmin = 0
        xmax = 2.1
        intervals: size = 3
        intervals [1]:
            xmin = 0
            xmax = 0.9
            text = "low"
        intervals [2]:
            xmin = 0.9
            xmax = 1.2
            text = ""
        intervals [3]:
            xmin = 1.2
            xmax = 2.1
            text = "high"
    item [2]:
        class = "TextTier"
        name = "tones"
        xmin = 0
        xmax = 2.1
        points: size = 1
        points [1]:
            number = 1.5
            mark = "H*"
`;

let dir;
let browser;
let page;
const requests = [];

function csvRows(text) {
  const lines = text.trim().split('\n');
  return { heading: lines[0], rows: lines.slice(1).map((l) => l.split(',')) };
}

before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'vocalyse-page-'));
  writeFileSync(path.join(dir, 'rec.wav'), recording());
  writeFileSync(path.join(dir, 'rec.TextGrid'), textgrid);
  writeFileSync(path.join(dir, 'c.cfg'), '/ test\ntest\nMin. Pitch = 80\nMax. Pitch = 400\n'
    + 'Frame Length = 10\nWindow Length = 30\nPixels = 2\nVoiced Thres = 0.8\n');
  execFileSync(tool, ['--offscreen', '--track', '--html', 'rec.html', '--csv', 'rec.csv',
    '--textgrid', 'rec.TextGrid', 'rec.wav', 'c.cfg'], { cwd: dir });
  browser = await chromium.launch({ executablePath: browserPath,
    args: ['--disable-gpu', '--autoplay-policy=no-user-gesture-required'] });
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1200, height: 900 } });
  // Offline: every request but the page itself and what it makes is refused.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    requests.push(url);
    return url.startsWith('file:') ? route.continue() : route.abort();
  });
  page = await context.newPage();
  page.on('pageerror', (e) => { throw e; });
  await page.goto(`file://${path.join(dir, 'rec.html')}`);
  await page.waitForSelector('#app[data-ready="yes"]', { timeout: 15000 });
  await page.waitForSelector('#app[data-audio="ready"]', { timeout: 15000 });
});

after(async () => {
  await browser?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the page loads with no request beyond its own file', () => {
  assert.deepEqual(requests.filter((u) => !u.startsWith('file:')), []);
});

test('the frames are the CSV rows, and each voiced one is drawn where its time and pitch put it', async () => {
  const csv = csvRows(readFileSync(path.join(dir, 'rec.csv'), 'utf8'));
  const shown = await page.evaluate(() => {
    const v = window.vocalyse;
    v.setView(0, v.meta.duration_s);
    const u = v.contourPlot;
    const points = [];
    v.frames.shownPitch().forEach((p, i) => {
      if (p != null) points.push([v.frames.time_s[i], p, u.valToPos(v.frames.time_s[i], 'x', true), u.valToPos(p, 'hz', true)]);
    });
    return { heading: v.frames.heading, n: v.frames.time_s.length, points };
  });
  assert.equal(shown.heading, csv.heading);
  assert.equal(shown.n, csv.rows.length);
  const voiced = csv.rows.filter((r) => r[4] === '1');
  assert.equal(shown.points.length, voiced.length);
  assert.ok(voiced.length > 80, 'both stretches are voiced');
  voiced.forEach((r, k) => {
    assert.equal(shown.points[k][0], Number(r[1]));
    assert.equal(shown.points[k][1], Number(r[5]));
  });
  // The canvas has the contour's colour at the point of a frame in each stretch.
  for (const target of [0.6, 1.5]) {
    const [, , x, y] = shown.points.reduce((a, b) => (Math.abs(b[0] - target) < Math.abs(a[0] - target) ? b : a));
    const pixel = await page.evaluate(([px, py]) => {
      const canvas = document.querySelector('#contour canvas');
      return Array.from(canvas.getContext('2d').getImageData(Math.round(px), Math.round(py), 1, 1).data);
    }, [x, y]);
    assert.ok(pixel[2] > pixel[0] + 30 && pixel[3] > 0, `contour colour at ${target} s: ${pixel}`);
  }
  // The pitch found is the recording's.
  const near = (t) => shown.points.reduce((a, b) => (Math.abs(b[0] - t) < Math.abs(a[0] - t) ? b : a))[1];
  assert.ok(Math.abs(near(0.6) - 120) < 3, `${near(0.6)} Hz`);
  assert.ok(Math.abs(near(1.5) - 220) < 5, `${near(1.5)} Hz`);
});

test('the spectrogram is drawn from the tool\'s columns, darker where the voice is', async () => {
  const shades = await page.evaluate(() => {
    const v = window.vocalyse;
    v.setView(0, v.meta.duration_s);
    const canvas = document.querySelector('.spectrogram canvas');
    const g = canvas.getContext('2d');
    // The mean grey of a column's lower half at a time.
    const grey = (t) => {
      const x = Math.round(v.xOfTime(t) * devicePixelRatio);
      const d = g.getImageData(x, Math.round(canvas.height / 2), 1, Math.round(canvas.height / 2) - 4).data;
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += d[i];
      return sum / (d.length / 4);
    };
    return { voiced: grey(0.6), silent: grey(1.05), levels: document.querySelectorAll('[id^=vocalyse-spectrogram-]').length };
  });
  assert.ok(shades.levels >= 1, 'the levels are in the page');
  assert.ok(shades.voiced < shades.silent - 40, JSON.stringify(shades));
});

test('the tiers: intervals and points where the TextGrid puts them', async () => {
  const labels = await page.evaluate(() => {
    const v = window.vocalyse;
    v.setView(0, v.meta.duration_s);
    const canvas = document.querySelector('.tiers canvas');
    const g = canvas.getContext('2d');
    const dark = (t, row) => {
      const x = Math.round(v.xOfTime(t) * devicePixelRatio);
      const y = Math.round((row * 28 + 16) * devicePixelRatio);
      const d = g.getImageData(x - 12, y - 6, 24, 12).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) n += d[i + 3] > 0 && d[i] < 120;
      return n;
    };
    return { words: dark(0.45, 0), high: dark(1.65, 0), gap: dark(1.05, 0), tone: dark(1.5 + 0.02, 1),
      names: v.meta && document.querySelectorAll('.tiers').length };
  });
  assert.ok(labels.words > 5 && labels.high > 5, `labels drawn: ${JSON.stringify(labels)}`);
  assert.equal(labels.gap, 0, 'nothing drawn in the unlabelled interval');
  assert.ok(labels.tone > 3, 'the point tier\'s label drawn beside its tick');
  // The read-out names the label under the pointer.
  const over = await page.evaluate(() => {
    const r = document.querySelector('.tiers canvas').getBoundingClientRect();
    return { x: r.left + window.vocalyse.xOfTime(1.65), y: r.top + 16 };
  });
  await page.mouse.move(over.x, over.y);
  assert.match(await page.textContent('.readout'), /^1\.6\d\d s · frame \d+ · 2\d\d\.\d Hz .*words: high$/);
});

test('zoom and selection change the view and play the stretch', async () => {
  await page.evaluate(() => window.vocalyse.setView(0, 1.0));
  await page.keyboard.press('+');
  const view = await page.evaluate(() => window.vocalyse.state.view);
  assert.ok(Math.abs(view.start - 0.25) < 1e-6 && Math.abs(view.end - 0.75) < 1e-6, JSON.stringify(view));
  await page.keyboard.press('Enter');
  const next = await page.evaluate(() => window.vocalyse.state.view);
  assert.ok(Math.abs(next.start - view.end) < 1e-6, 'Return shows the next screenful');
  // A drag over the contour selects.
  await page.evaluate(() => window.vocalyse.setView(0, 2.1));
  const box = await page.evaluate(() => {
    const v = window.vocalyse;
    const r = document.querySelector('#contour .u-over').getBoundingClientRect();
    const u = v.contourPlot;
    return { y: r.top + r.height / 2, x0: r.left + u.valToPos(1.3, 'x'), x1: r.left + u.valToPos(1.7, 'x') };
  });
  await page.mouse.move(box.x0, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x1, box.y, { steps: 8 });
  await page.mouse.up();
  const selection = await page.evaluate(() => window.vocalyse.state.selection);
  assert.ok(selection && Math.abs(selection.start - 1.3) < 0.02 && Math.abs(selection.end - 1.7) < 0.02,
    JSON.stringify(selection));
  await page.click('button[data-do="play"]');
  await page.waitForFunction(() => window.vocalyse.ws.getCurrentTime() > 1.35, null, { timeout: 5000 });
  const t = await page.evaluate(() => window.vocalyse.ws.getCurrentTime());
  assert.ok(t > 1.3 && t < 1.75, `playing in the selection: ${t}`);
});

test('a correction exported is the CSV with the stretch an octave down, and --pitch-from takes it', async () => {
  await page.evaluate(() => window.vocalyse.setSelection(1.3, 1.6));
  await page.click('button[data-do="octave-down"]');
  const [download] = await Promise.all([page.waitForEvent('download'),
    page.click('button[data-do="export-csv"]')]);
  assert.equal(download.suggestedFilename(), 'rec.corrected.csv');
  const exported = path.join(dir, 'rec.corrected.csv');
  await download.saveAs(exported);
  const csv = csvRows(readFileSync(path.join(dir, 'rec.csv'), 'utf8'));
  const expected = [`${csv.heading},corrected`];
  for (const r of csv.rows) {
    const t = Number(r[1]);
    const changed = t >= 1.3 && t <= 1.6 && r[4] === '1';
    const row = r.slice();
    if (changed) row[5] = (Number(r[5]) / 2).toFixed(3);
    expected.push(`${row.join(',')},${changed ? 1 : 0}`);
  }
  assert.equal(readFileSync(exported, 'utf8'), `${expected.join('\n')}\n`);
  execFileSync(tool, ['--offscreen', '--track', '--pitch-from', 'rec.corrected.csv', '--csv', 'again.csv',
    'rec.wav', 'c.cfg'], { cwd: dir });
  const again = readFileSync(path.join(dir, 'again.csv'), 'utf8');
  assert.equal(again, `${expected.map((l) => l.replace(/,[01]$/, '').replace(/,corrected$/, '')).join('\n')}\n`);
});
