// The page of --html: one recording's waveform, spectrogram, pitch contour,
// intensity and TextGrid tiers on one time axis; zoom and pan, a hover
// read-out, a selection that plays, and corrections of the contour exported
// as <stem>.corrected.csv and <stem>.corrected.PitchTier.
//
// Everything the page shows comes from the data blocks the tool wrote into
// it (script elements of their own types); nothing is fetched and nothing is
// recomputed here but the drawing.
import WaveSurfer from 'wavesurfer.js';
import RegionsPlugin from 'wavesurfer.js/dist/plugins/regions.esm.js';
import TimelinePlugin from 'wavesurfer.js/dist/plugins/timeline.esm.js';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import './page.css';

import { parseFrames, correctedCsv, correctedPitchTier, applyCorrection } from './frames.js';

const block = (id) => document.getElementById(id);
const json = (id) => JSON.parse(block(id).textContent);

const meta = json('vocalyse-meta');
const frames = parseFrames(block('vocalyse-frames').textContent, meta);
const waveform = json('vocalyse-waveform');
const tiers = json('vocalyse-tiers');
const spectrogramBlock = block('vocalyse-spectrogram');
const spectrogram = spectrogramBlock ? json('vocalyse-spectrogram') : null;

const duration = meta.duration_s;
const state = {
  view: { start: 0, end: Math.min(duration, meta.screen_s || duration) },
  selection: null, // { start, end } in seconds
  hover: null, // time in seconds
  undo: [],
};

// ---- layout ---------------------------------------------------------------

const app = block('app');
app.innerHTML = `
  <header>
    <h1></h1>
    <div class="tools">
      <button data-do="play" title="Space">Play selection</button>
      <button data-do="zoom-in" title="+">Zoom in</button>
      <button data-do="zoom-out" title="-">Zoom out</button>
      <button data-do="all" title="0">Whole recording</button>
      <span class="sep"></span>
      <button data-do="unvoiced" title="U">Unvoiced</button>
      <button data-do="voiced" title="V">Voiced</button>
      <button data-do="octave-up" title="Page Up">Octave up</button>
      <button data-do="octave-down" title="Page Down">Octave down</button>
      <button data-do="undo" title="Ctrl+Z">Undo</button>
      <span class="sep"></span>
      <button data-do="export-csv">Export CSV</button>
      <button data-do="export-pitchtier">Export PitchTier</button>
    </div>
    <div class="readout" aria-live="polite"></div>
    <div class="status"></div>
  </header>
  <section class="panel wave"><div class="aligned"><div id="waveform"></div><div id="timeline"></div></div></section>
  <section class="panel spectrogram"><canvas></canvas></section>
  <section class="panel contour"><div id="contour"></div></section>
  <section class="panel intensity"><div id="intensity"></div></section>
  <section class="panel tiers"><canvas></canvas></section>
`;
app.querySelector('h1').textContent = meta.title;
const readout = app.querySelector('.readout');
const statusLine = app.querySelector('.status');
const say = (text) => { statusLine.textContent = text; };

// The panels' inner width, which every panel draws across.
const width = () => app.querySelector('.panel.contour').clientWidth;

// ---- the waveform and the audio --------------------------------------------

function audioBlob() {
  const node = block('vocalyse-audio');
  const text = node.textContent.replace(/\s+/g, '');
  const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  return new Blob([bytes], { type: node.dataset.type });
}

// The sound plays from an audio element of the page's own; wavesurfer draws
// the tool's peaks and never decodes the sound.
const audio = document.createElement('audio');
audio.preload = 'auto';
audio.src = URL.createObjectURL(audioBlob());
const peaks = [Float32Array.from(waveform.peaks)];
const regions = RegionsPlugin.create();
const ws = WaveSurfer.create({
  container: '#waveform',
  media: audio,
  height: 110,
  waveColor: '#4a6f8a',
  progressColor: '#4a6f8a',
  cursorColor: '#c0392b',
  normalize: false,
  interact: false,
  hideScrollbar: true,
  autoScroll: false,
  autoCenter: false,
  minPxPerSec: 1,
  peaks,
  duration,
  plugins: [regions, TimelinePlugin.create({ height: 18, style: { fontSize: '11px', color: '#555' } })],
});
regions.enableDragSelection({ color: 'rgba(192, 57, 43, 0.15)' });
regions.on('region-created', (region) => {
  for (const other of regions.getRegions()) if (other !== region) other.remove();
  setSelection(region.start, region.end, region);
});
regions.on('region-updated', (region) => setSelection(region.start, region.end, region));

// Until the sound is loaded wavesurfer takes no zoom; the view then catches up.
let audioReady = false;
let playingUntil = null;
ws.on('timeupdate', (t) => {
  if (playingUntil !== null && t >= playingUntil) {
    ws.pause();
    playingUntil = null;
  }
});

function play() {
  const from = state.selection ? state.selection.start : state.view.start;
  const to = state.selection ? state.selection.end : state.view.end;
  playingUntil = to;
  ws.setTime(from);
  ws.play();
  say(`Playing ${from.toFixed(3)}–${to.toFixed(3)} s`);
}

// ---- the contour and the intensity (uPlot) ---------------------------------

const pitchLow = meta.plot_min_pitch_hz;
const pitchHigh = meta.plot_max_pitch_hz;

function contourData() {
  return [frames.time_s, frames.shownPitch(), frames.voicing_probability];
}

const cursorSync = uPlot.sync('vocalyse');
// Both plots keep axes of one width, so that their plotting areas, the
// waveform's and the tiers' stand one above the other.
const axisSize = 70;
const emptyAxis = (side, scale) => ({ side, scale, size: axisSize, label: ' ', stroke: 'transparent', grid: { show: false },
  ticks: { show: false }, values: (u, splits) => splits.map(() => '') });
const common = (height) => ({
  width: width(),
  height,
  legend: { show: false },
  cursor: { sync: { key: cursorSync.key }, drag: { x: true, y: false, setScale: false } },
  scales: { x: { time: false, auto: false, min: state.view.start, max: state.view.end } },
  hooks: {
    setSelect: [(u) => {
      if (u.select.width <= 2) return;
      const start = u.posToVal(u.select.left, 'x');
      const end = u.posToVal(u.select.left + u.select.width, 'x');
      u.setSelect({ left: 0, width: 0 }, false);
      setSelection(start, end);
    }],
    setCursor: [(u) => {
      const t = u.cursor.idx == null ? null : frames.time_s[u.cursor.idx];
      showReadout(u.cursor.left != null && u.cursor.left >= 0 ? u.posToVal(u.cursor.left, 'x') : t);
    }],
  },
});

const contourPlot = new uPlot({
  ...common(220),
  scales: {
    ...common(0).scales,
    hz: { distr: 3, auto: false, min: pitchLow, max: pitchHigh },
    p: { auto: false, min: 0, max: 1 },
  },
  axes: [
    { label: 'Time (s)' },
    { scale: 'hz', label: 'Pitch (Hz)', size: axisSize },
    meta.tracked ? { scale: 'p', side: 1, label: 'Voicing probability', size: axisSize, grid: { show: false } }
      : emptyAxis(1, 'hz'),
  ],
  series: [
    {},
    { label: 'pitch', scale: 'hz', stroke: '#1f4e79', width: 2, spanGaps: false,
      points: { show: true, size: 4, fill: '#1f4e79' } },
    { label: 'voicing probability', scale: 'p', stroke: 'rgba(150, 150, 150, 0.45)', width: 1,
      show: meta.tracked },
  ],
}, contourData(), block('contour'));

const intensityPlot = new uPlot({
  ...common(110),
  scales: { ...common(0).scales, db: { auto: true } },
  axes: [{ size: 20, values: (u, splits) => splits.map(() => '') },
    { scale: 'db', label: 'Intensity (dB FS)', size: axisSize }, emptyAxis(1, 'db')],
  series: [{}, { label: 'intensity', scale: 'db', stroke: '#7d5a00', width: 1.5 }],
}, [frames.time_s, frames.intensity_db], block('intensity'));

// ---- the spectrogram and the tiers (canvas) --------------------------------

const spectrogramCanvas = app.querySelector('.spectrogram canvas');
const tiersCanvas = app.querySelector('.tiers canvas');
const plotLeft = () => contourPlot.bbox.left / devicePixelRatio;
const plotWidth = () => contourPlot.bbox.width / devicePixelRatio;
const xOf = (t) => plotLeft() + ((t - state.view.start) / (state.view.end - state.view.start)) * plotWidth();
const tOf = (x) => state.view.start + ((x - plotLeft()) / plotWidth()) * (state.view.end - state.view.start);

function sizeCanvas(canvas, height) {
  canvas.width = width() * devicePixelRatio;
  canvas.height = height * devicePixelRatio;
  canvas.style.width = `${width()}px`;
  canvas.style.height = `${height}px`;
  const g = canvas.getContext('2d');
  g.setTransform(devicePixelRatio, 0, 0, devicePixelRatio, 0, 0);
  return g;
}

// Each level's bytes: half-decibels from lowest_db, 0 where there is none.
function levelBytes(l) {
  const level = spectrogram.levels[l];
  if (!level.bytes) {
    const text = block(`vocalyse-spectrogram-${l}`).textContent.replace(/\s+/g, '');
    level.bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  }
  return level.bytes;
}

// Grey as printed: the loudest level black, 50 dB below it and less white.
const spectrogramRangeDb = 50;

function drawSpectrogram() {
  const panel = app.querySelector('.spectrogram');
  if (!spectrogram) { panel.hidden = true; return; }
  const height = 160;
  const g = sizeCanvas(spectrogramCanvas, height);
  g.fillStyle = '#fff';
  g.fillRect(0, 0, width(), height);
  // The coarsest level whose columns are no wider than a pixel here, else
  // the finest.
  const pixelSeconds = (state.view.end - state.view.start) / plotWidth();
  let l = spectrogram.levels.length - 1;
  while (l > 0 && spectrogram.levels[l - 1].step_s <= pixelSeconds) --l;
  const level = spectrogram.levels[l];
  const bins = spectrogram.bins;
  const data = levelBytes(l);
  const first = Math.max(0, Math.floor(state.view.start / level.step_s));
  const last = Math.min(level.columns, Math.ceil(state.view.end / level.step_s));
  if (last <= first) return;
  const image = new ImageData(last - first, bins);
  const floor = spectrogram.loudest_db - spectrogramRangeDb;
  for (let c = first; c < last; ++c) {
    for (let b = 0; b < bins; ++b) {
      const v = data[c * bins + b];
      const db = v === 0 ? -Infinity : v / 2 + spectrogram.lowest_db;
      const shade = Math.max(0, Math.min(1, (db - floor) / spectrogramRangeDb));
      const o = ((bins - 1 - b) * image.width + (c - first)) * 4;
      image.data[o] = image.data[o + 1] = image.data[o + 2] = Math.round(255 * (1 - shade));
      image.data[o + 3] = 255;
    }
  }
  const off = document.createElement('canvas');
  off.width = image.width;
  off.height = image.height;
  off.getContext('2d').putImageData(image, 0, 0);
  g.imageSmoothingEnabled = l !== spectrogram.levels.length - 1 || pixelSeconds < level.step_s;
  g.save();
  g.beginPath();
  g.rect(plotLeft(), 0, plotWidth(), height);
  g.clip();
  const x0 = xOf(first * level.step_s);
  const x1 = xOf(last * level.step_s);
  g.drawImage(off, x0, 0, x1 - x0, height);
  g.restore();
  g.fillStyle = '#333';
  g.font = '11px sans-serif';
  g.textAlign = 'right';
  g.fillText(`${Math.round(spectrogram.max_hz)} Hz`, plotLeft() - 6, 10);
  g.fillText('0 Hz', plotLeft() - 6, height - 2);
  g.textAlign = 'left';
  app.dataset.spectrogramLevel = String(l);
}

function drawTiers() {
  const rowHeight = 28;
  app.querySelector('.tiers').hidden = tiers.length === 0;
  if (tiers.length === 0) return;
  const height = Math.max(1, tiers.length) * rowHeight + 4;
  const g = sizeCanvas(tiersCanvas, height);
  g.clearRect(0, 0, width(), height);
  g.font = '12px sans-serif';
  g.textBaseline = 'middle';
  tiers.forEach((tier, row) => {
    const top = row * rowHeight + 2;
    g.fillStyle = '#555';
    g.fillText(tier.name, 4, top + rowHeight / 2, plotLeft() - 8);
    g.strokeStyle = '#999';
    g.strokeRect(plotLeft(), top, plotWidth(), rowHeight - 2);
    g.save();
    g.beginPath();
    g.rect(plotLeft(), top, plotWidth(), rowHeight - 2);
    g.clip();
    g.fillStyle = '#111';
    for (const item of tier.items) {
      if (tier.points) {
        if (item.time_s < state.view.start || item.time_s > state.view.end) continue;
        const x = xOf(item.time_s);
        g.beginPath(); g.moveTo(x, top); g.lineTo(x, top + 8); g.stroke();
        g.fillText(item.label, x + 2, top + rowHeight / 2 + 3);
        continue;
      }
      if (item.end_s < state.view.start || item.start_s > state.view.end) continue;
      const x0 = xOf(item.start_s);
      const x1 = xOf(item.end_s);
      g.beginPath(); g.moveTo(x0, top); g.lineTo(x0, top + rowHeight - 2); g.stroke();
      const room = x1 - x0 - 4;
      if (room > 6 && item.label) {
        g.textAlign = 'center';
        g.fillText(item.label, (x0 + x1) / 2, top + rowHeight / 2, room);
        g.textAlign = 'left';
      }
    }
    g.restore();
  });
}

function labelAt(t) {
  const found = [];
  for (const tier of tiers) {
    if (tier.points) continue;
    const item = tier.items.find((i) => i.start_s <= t && t < i.end_s);
    if (item && item.label) found.push(`${tier.name}: ${item.label}`);
  }
  return found.join(', ');
}

// ---- the view, the selection, the read-out ---------------------------------

// The waveform stands over the plots' drawing area.
function alignWaveform() {
  const aligned = app.querySelector('.wave .aligned');
  aligned.style.marginLeft = `${plotLeft()}px`;
  aligned.style.width = `${plotWidth()}px`;
}
alignWaveform();

function setView(start, end) {
  const length = Math.min(duration, Math.max(0.02, end - start));
  start = Math.max(0, Math.min(start, duration - length));
  state.view = { start, end: start + length };
  for (const u of [contourPlot, intensityPlot]) u.setScale('x', { min: state.view.start, max: state.view.end });
  if (audioReady) {
    ws.zoom(plotWidth() / length);
    ws.setScrollTime(state.view.start);
  }
  drawSpectrogram();
  drawTiers();
  app.dataset.viewStart = state.view.start.toFixed(4);
  app.dataset.viewEnd = state.view.end.toFixed(4);
}

function zoom(factor, about = (state.view.start + state.view.end) / 2) {
  const { start, end } = state.view;
  setView(about - (about - start) * factor, about + (end - about) * factor);
}

function pan(fraction) {
  const length = state.view.end - state.view.start;
  setView(state.view.start + fraction * length, state.view.end + fraction * length);
}

function setSelection(start, end, region = null) {
  if (end < start) [start, end] = [end, start];
  state.selection = { start, end };
  if (!region) {
    regions.clearRegions();
    regions.addRegion({ start, end, color: 'rgba(192, 57, 43, 0.15)' });
  }
  const [first, last] = frames.range(start, end);
  app.dataset.selection = `${start.toFixed(4)}-${end.toFixed(4)}`;
  say(`Selected ${start.toFixed(3)}–${end.toFixed(3)} s: frames ${first + 1}–${last}`);
}

function showReadout(t) {
  if (t == null || Number.isNaN(t)) return;
  state.hover = t;
  const i = frames.nearest(t);
  const pitch = frames.shownPitch()[i];
  const parts = [`${t.toFixed(3)} s`, `frame ${frames.frame[i]}`,
    pitch == null ? 'unvoiced' : `${pitch.toFixed(meta.tracked ? 1 : 0)} Hz`];
  if (meta.tracked && frames.voicing_probability[i] != null) {
    parts.push(`p(voiced) ${frames.voicing_probability[i].toFixed(2)}`);
  }
  if (frames.intensity_db[i] != null) parts.push(`${frames.intensity_db[i].toFixed(1)} dB`);
  if (frames.corrected[i]) parts.push('corrected');
  const label = labelAt(t);
  if (label) parts.push(label);
  readout.textContent = parts.join(' · ');
}

for (const canvas of [spectrogramCanvas, tiersCanvas]) {
  let dragFrom = null;
  canvas.addEventListener('mousemove', (e) => {
    const t = tOf(e.offsetX);
    if (dragFrom !== null) {
      const shift = ((dragFrom - e.offsetX) / plotWidth()) * (state.view.end - state.view.start);
      dragFrom = e.offsetX;
      pan(shift / (state.view.end - state.view.start));
    }
    showReadout(t);
  });
  canvas.addEventListener('mousedown', (e) => { dragFrom = e.offsetX; });
  window.addEventListener('mouseup', () => { dragFrom = null; });
}

app.addEventListener('wheel', (e) => {
  if (e.shiftKey) {
    pan(e.deltaY > 0 ? 0.1 : -0.1);
  } else {
    const rect = app.getBoundingClientRect();
    zoom(e.deltaY > 0 ? 1.25 : 0.8, tOf(e.clientX - rect.left));
  }
  e.preventDefault();
}, { passive: false });

// ---- corrections -------------------------------------------------------------

function correct(kind) {
  const span = state.selection || (state.hover != null ? { start: state.hover, end: state.hover } : null);
  if (!span) { say('Select a stretch first (drag over the waveform or the contour).'); return; }
  const [first, last] = frames.range(span.start, span.end);
  const result = applyCorrection(frames, kind, first, Math.max(last, first + 1), meta);
  if (result.changed === 0) { say(result.message || 'Nothing to change there.'); return; }
  state.undo.push(result.undo);
  contourPlot.setData(contourData(), false);
  contourPlot.redraw();
  say(`${result.changed} frames ${kind}${result.message ? `; ${result.message}` : ''}`);
}

function undo() {
  const last = state.undo.pop();
  if (!last) { say('Nothing to undo.'); return; }
  last();
  contourPlot.setData(contourData(), false);
  contourPlot.redraw();
  say('Undone.');
}

function download(name, text, type) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([text], { type }));
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
}

const actions = {
  play,
  'zoom-in': () => zoom(0.5),
  'zoom-out': () => zoom(2),
  all: () => setView(0, duration),
  unvoiced: () => correct('unvoiced'),
  voiced: () => correct('voiced'),
  'octave-up': () => correct('octave-up'),
  'octave-down': () => correct('octave-down'),
  undo,
  'export-csv': () => download(`${meta.stem}.corrected.csv`, correctedCsv(frames), 'text/csv'),
  'export-pitchtier': () => download(`${meta.stem}.corrected.PitchTier`, correctedPitchTier(frames, meta),
    'text/plain'),
};
app.querySelectorAll('button[data-do]').forEach((b) => b.addEventListener('click', () => actions[b.dataset.do]()));

document.addEventListener('keydown', (e) => {
  if (e.ctrlKey && e.key === 'z') { undo(); e.preventDefault(); return; }
  const keys = {
    // Return: the next screenful, as the pages' key wait did.
    Enter: () => pan(1), ' ': play, ArrowRight: () => pan(0.25), ArrowLeft: () => pan(-0.25),
    '+': () => zoom(0.5), '=': () => zoom(0.5), '-': () => zoom(2), 0: actions.all,
    u: actions.unvoiced, v: actions.voiced, PageUp: actions['octave-up'], PageDown: actions['octave-down'],
    Escape: () => { state.selection = null; regions.clearRegions(); delete app.dataset.selection; say(''); },
  };
  const act = keys[e.key];
  if (act) { act(); e.preventDefault(); }
});

window.addEventListener('resize', () => {
  for (const u of [contourPlot, intensityPlot]) u.setSize({ width: width(), height: u.height });
  alignWaveform();
  setView(state.view.start, state.view.end);
});

// The page's own interface for scripts and tests.
window.vocalyse = { meta, frames, state, setView, setSelection, correct, undo, play, ws,
  correctedCsv: () => correctedCsv(frames), correctedPitchTier: () => correctedPitchTier(frames, meta),
  xOfTime: xOf, contourPlot };

ws.on('ready', () => {
  audioReady = true;
  setView(state.view.start, state.view.end);
  app.dataset.audio = 'ready';
});
ws.on('play', () => { app.dataset.playing = 'yes'; });
setView(state.view.start, state.view.end);
app.dataset.ready = 'yes';
