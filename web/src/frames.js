// The frames of the page: the tool's CSV as it wrote it, the corrections made
// on the page, and the corrected files written from them. A row keeps its
// fields as text, so that an exported row that was not corrected is the
// tool's own row, byte for byte, with a `corrected` column of 0.

// dB re full scale of a frame's amplitude (the rounded RMS of its samples):
// 0 dB for a full-scale sine, whose RMS is 32768 / sqrt(2).
const fullScaleSineRms = 32768 / Math.SQRT2;

export function intensityDb(amplitude) {
  return amplitude > 0 ? 20 * Math.log10(amplitude / fullScaleSineRms) : null;
}

export function parseFrames(text, meta) {
  const lines = text.trim().split('\n');
  const heading = lines[0].trim();
  const columns = heading.split(',');
  const at = (name) => columns.indexOf(name);
  const [iFrame, iTime, iAmp, iAnalysed, iVoiced, iPitch] =
    ['frame', 'time_s', 'amplitude', 'analysed', 'voiced', 'pitch_hz'].map(at);
  const iProb = at('voicing_probability');
  const n = lines.length - 1;
  const f = {
    heading,
    fields: new Array(n),
    frame: new Int32Array(n),
    time_s: new Float64Array(n),
    amplitude: new Int32Array(n),
    analysed: new Uint8Array(n),
    voiced: new Uint8Array(n),
    pitch: new Array(n), // Hz, null where unvoiced
    voicing_probability: new Array(n),
    intensity_db: new Array(n), // null for a silent frame
    corrected: new Uint8Array(n),
    tracked: meta.tracked,
  };
  for (let i = 0; i < n; ++i) {
    const cells = lines[i + 1].split(',');
    f.fields[i] = cells;
    f.frame[i] = Number(cells[iFrame]);
    f.time_s[i] = Number(cells[iTime]);
    f.amplitude[i] = Number(cells[iAmp]);
    f.analysed[i] = cells[iAnalysed] === '1' ? 1 : 0;
    f.voiced[i] = cells[iVoiced] === '1' ? 1 : 0;
    f.pitch[i] = f.voiced[i] && cells[iPitch] !== '' ? Number(cells[iPitch]) : null;
    f.voicing_probability[i] = iProb >= 0 && cells[iProb] !== '' ? Number(cells[iProb]) : null;
    f.intensity_db[i] = intensityDb(f.amplitude[i]);
  }
  f.columns = { voiced: iVoiced, pitch: iPitch };
  // The decimals the tool writes the pitch with (the tracked pitch's three,
  // the method's whole Hz), as its voiced rows show them.
  const shownPitch = f.fields.find((cells) => cells[iVoiced] === '1' && cells[iPitch] !== '');
  f.pitchDecimals = shownPitch && shownPitch[iPitch].includes('.') ? shownPitch[iPitch].split('.')[1].length
    : (meta.tracked ? 3 : 0);
  // The pitch drawn: voiced frames only.
  f.shownPitch = () => f.pitch.map((p, i) => (f.voiced[i] ? p : null));
  // The frames whose times lie in [start, end], as [first, last) indices.
  f.range = (start, end) => {
    let first = 0;
    while (first < n && f.time_s[first] < start) ++first;
    let last = first;
    while (last < n && f.time_s[last] <= end) ++last;
    return [first, last];
  };
  f.nearest = (t) => {
    let lo = 0;
    let hi = n - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (f.time_s[mid] < t) lo = mid + 1; else hi = mid;
    }
    return lo > 0 && Math.abs(f.time_s[lo - 1] - t) < Math.abs(f.time_s[lo] - t) ? lo - 1 : lo;
  };
  return f;
}

// The pitch's text as the tool writes it: decimals for the tracked pitch,
// whole Hz for the method's.
function pitchText(frames, hz) {
  return hz.toFixed(frames.pitchDecimals);
}

// The pitch a frame marked voiced takes: between the nearest voiced frames
// on either side, on a logarithmic scale; the one there is when only one
// side has any; null when no frame is voiced.
function bridgedPitch(frames, i, first, last) {
  let before = first - 1;
  while (before >= 0 && !frames.voiced[before]) --before;
  let after = last;
  while (after < frames.voiced.length && !frames.voiced[after]) ++after;
  const b = before >= 0 ? frames.pitch[before] : null;
  const a = after < frames.voiced.length ? frames.pitch[after] : null;
  if (b == null && a == null) return null;
  if (b == null) return a;
  if (a == null) return b;
  const w = (frames.time_s[i] - frames.time_s[before]) / (frames.time_s[after] - frames.time_s[before]);
  return Math.exp(Math.log(b) * (1 - w) + Math.log(a) * w);
}

// Applies a correction to frames [first, last): 'unvoiced', 'voiced',
// 'octave-up' or 'octave-down'. Returns how many frames changed, a message,
// and a function that undoes it.
export function applyCorrection(frames, kind, first, last, meta) {
  const saved = [];
  let skipped = 0;
  let message = '';
  for (let i = first; i < last; ++i) {
    const before = { i, voiced: frames.voiced[i], pitch: frames.pitch[i], corrected: frames.corrected[i],
      cells: frames.fields[i].slice() };
    let voiced = frames.voiced[i];
    let pitch = frames.pitch[i];
    if (kind === 'unvoiced') {
      voiced = 0;
      pitch = null;
    } else if (kind === 'voiced') {
      if (!frames.analysed[i]) { ++skipped; continue; }
      if (!voiced) {
        pitch = bridgedPitch(frames, i, first, last);
        if (pitch == null) { message = 'no voiced frame to take a pitch from'; continue; }
        voiced = 1;
      }
    } else if (voiced && pitch != null) {
      pitch = kind === 'octave-up' ? pitch * 2 : pitch / 2;
      if (pitch > meta.max_pitch_served_hz || pitch < meta.min_pitch_served_hz) {
        message = 'an octave beyond the pitch the analysis serves is left as it was';
        continue;
      }
    }
    if (voiced === frames.voiced[i] && pitch === frames.pitch[i]) continue;
    saved.push(before);
    frames.voiced[i] = voiced;
    frames.pitch[i] = pitch;
    frames.corrected[i] = 1;
    const cells = frames.fields[i];
    cells[frames.columns.voiced] = voiced ? '1' : '0';
    cells[frames.columns.pitch] = voiced ? pitchText(frames, pitch) : '';
  }
  if (skipped) message = `${skipped} frames too quiet to be analysed are left unvoiced`;
  return {
    changed: saved.length,
    message,
    undo: () => {
      for (const s of saved) {
        frames.voiced[s.i] = s.voiced;
        frames.pitch[s.i] = s.pitch;
        frames.corrected[s.i] = s.corrected;
        frames.fields[s.i] = s.cells;
      }
    },
  };
}

// <stem>.corrected.csv: the tool's columns and `corrected` (1 where the
// page changed the frame's voicing or pitch); c_max, k1 and the voicing
// probability as analysed.
export function correctedCsv(frames) {
  const lines = [`${frames.heading},corrected`];
  for (let i = 0; i < frames.fields.length; ++i) {
    lines.push(`${frames.fields[i].join(',')},${frames.corrected[i]}`);
  }
  return `${lines.join('\n')}\n`;
}

// The voiced frames of the corrected contour as a Praat PitchTier (long
// text format), over the recording's duration.
export function correctedPitchTier(frames, meta) {
  const points = [];
  for (let i = 0; i < frames.fields.length; ++i) {
    if (frames.voiced[i] && frames.pitch[i] != null) points.push(i);
  }
  const out = ['File type = "ooTextFile"', 'Object class = "PitchTier"', '',
    'xmin = 0', `xmax = ${meta.duration_s}`, `points: size = ${points.length}`];
  points.forEach((i, k) => {
    out.push(`points [${k + 1}]:`);
    out.push(`    number = ${frames.time_s[i]}`);
    out.push(`    value = ${frames.fields[i][frames.columns.pitch]}`);
  });
  return `${out.join('\n')}\n`;
}
