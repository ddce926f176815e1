// The page's "Try it" section: the controls, the plot and its CSV, the box's text and Play,
// all from the WebAssembly core (LiveCore and shortestText, included above this) and the
// worklet source below.
(() => {
  const CONTROLS = [
    { id: "point1", label: "Point 1", min: 0, max: 1, step: 0.005 },
    { id: "point2", label: "Point 2", min: 0, max: 1, step: 0.005 },
    { id: "hi", label: "hi", min: -1, max: 1, step: 0.01 },
    { id: "lo", label: "lo", min: -1, max: 1, step: 0.01 },
    { id: "hz", label: "phase: ramp Hz", min: 1, max: 880, step: 1 },
  ];
  const MIN_FRAMES = 48;  // 1 ms
  const MAX_FRAMES = 96000;  // 2 s: two cycles of any ramp of 1 Hz or more
  const PLOT = { width: 960, height: 470, left: 80, right: 940, top: 40, bottom: 380 };
  const SVG = "http://www.w3.org/2000/svg";
  const COLOURS = { output: "#c0392b", phase: "#9bb7d4", point1: "#27ae60", point2: "#8e44ad",
                    hi: "#e67e22", lo: "#2c3e50" };
  const NUMBER = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$/;

  const section = document.getElementById("try");
  const byId = id => document.getElementById(id);
  const settings = {};
  let live = null, rendered = null, axes = null, dragging = null, audio = null;

  // A number as a box types it: -0 needs a decimal point to stay negative.
  const boxWord = v => (Object.is(v, -0) ? "-0.0" : String(v));
  const boxText = s => `velmo~ ${boxWord(s.point1)} ${boxWord(s.point2)} @hi ${boxWord(s.hi)} @lo ${boxWord(s.lo)}`;

  function framesFor(hz) {
    const cycles = Math.ceil(2 * LIVE_RATE / Math.abs(hz));
    return Number.isFinite(cycles) ? Math.min(MAX_FRAMES, Math.max(MIN_FRAMES, cycles)) : MAX_FRAMES;
  }

  // Round tick steps (1, 2 or 5 times a power of ten) over [low, high].
  function ticks(low, high, count) {
    const rough = (high - low) / count;
    const power = 10 ** Math.floor(Math.log10(rough));
    const step = [1, 2, 5, 10].map(m => m * power).find(s => s >= rough) || rough;
    const found = [];
    for (let k = Math.ceil(low / step); k * step <= high * (1 + 1e-12) && found.length <= 2 * count; ++k)
      found.push(Number((k * step).toPrecision(12)));
    return found;
  }

  function element(name, attributes, parent, text) {
    const e = document.createElementNS(SVG, name);
    for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
    if (text !== undefined) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }

  function valueRange(values) {
    let low = 0, high = 1;
    for (const v of values) {
      if (Number.isFinite(v)) { low = Math.min(low, v); high = Math.max(high, v); }
    }
    for (const key of ["point1", "point2", "hi", "lo"]) {
      const v = settings[key];
      if (Number.isFinite(v)) { low = Math.min(low, v); high = Math.max(high, v); }
    }
    const pad = (high - low) * 0.05;
    return Number.isFinite(pad) && pad > 0 ? [low - pad, high + pad] : [low, high];
  }

  // Polylines of the samples, split where a sample is not finite; past two samples a column,
  // each column of the plot is drawn as the span of its samples.
  function tracePoints(values, x, y) {
    const lines = [];
    let current = [];
    const flush = () => { if (current.length) lines.push(current.join(" ")); current = []; };
    const perColumn = values.length / (PLOT.right - PLOT.left);
    if (perColumn <= 2) {
      values.forEach((v, i) => (Number.isFinite(v) ? current.push(`${x(i).toFixed(2)},${y(v).toFixed(2)}`) : flush()));
    } else {
      for (let c = 0; c < PLOT.right - PLOT.left; ++c) {
        let low = Infinity, high = -Infinity, first, last;
        for (let i = Math.floor(c * perColumn); i < Math.floor((c + 1) * perColumn); ++i) {
          if (!Number.isFinite(values[i])) { low = NaN; break; }
          if (first === undefined) first = values[i];
          last = values[i];
          low = Math.min(low, values[i]);
          high = Math.max(high, values[i]);
        }
        if (Number.isNaN(low)) { flush(); continue; }
        const px = PLOT.left + c + 0.5;
        current.push(`${px},${y(first).toFixed(2)}`, `${px},${y(low).toFixed(2)}`,
                     `${px},${y(high).toFixed(2)}`, `${px},${y(last).toFixed(2)}`);
      }
    }
    flush();
    return lines;
  }

  function drawPlot(out, phases) {
    const svg = byId("live-plot");
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    const seconds = out.length / LIVE_RATE;
    const [low, high] = dragging ? axes.range : valueRange(out);
    axes = { range: [low, high], seconds };
    const x = i => PLOT.left + (i / out.length) * (PLOT.right - PLOT.left);
    const y = v => PLOT.bottom - ((v - low) / (high - low)) * (PLOT.bottom - PLOT.top);
    element("rect", { width: "100%", height: "100%", fill: "white" }, svg);
    element("text", { x: 480, y: 24, "text-anchor": "middle", "font-size": 16 }, svg,
            `[${boxText(settings)}], phase: ${shortestText(settings.hz)} Hz ramp`);
    for (const v of ticks(low, high, 6)) {
      element("line", { x1: PLOT.left, x2: PLOT.right, y1: y(v), y2: y(v), stroke: "#e4e4e4" }, svg);
      element("text", { x: PLOT.left - 6, y: y(v), dy: 5, "text-anchor": "end" }, svg, String(v));
    }
    for (const t of ticks(0, seconds, 6)) {
      const px = PLOT.left + (t / seconds) * (PLOT.right - PLOT.left);
      element("line", { x1: px, x2: px, y1: PLOT.top, y2: PLOT.bottom, stroke: "#eeeeee" }, svg);
      element("text", { x: px, y: PLOT.bottom + 20, "text-anchor": "middle" }, svg, String(t));
    }
    element("rect", { x: PLOT.left, y: PLOT.top, width: PLOT.right - PLOT.left,
                      height: PLOT.bottom - PLOT.top, fill: "none", stroke: "#444444" }, svg);
    element("text", { x: 510, y: 422, "text-anchor": "middle" }, svg, "time (s)");
    element("text", { transform: "translate(20 210) rotate(-90)", "text-anchor": "middle" }, svg, "value");
    const traces = [["phase", phases, 1], ["output", out, 1.6]];
    const clip = element("g", {}, svg);
    for (const [name, values, width] of traces) {
      const g = element("g", { id: `live-${name}`, fill: "none", stroke: COLOURS[name], "stroke-width": width }, clip);
      for (const points of tracePoints(values, x, y)) element("polyline", { points }, g);
    }
    // The stored values as dashed lines, each with a wide invisible line to drag it by.
    for (const key of ["point1", "point2", "hi", "lo"]) {
      const v = settings[key];
      if (!Number.isFinite(v) || y(v) < PLOT.top || y(v) > PLOT.bottom) continue;
      const g = element("g", { class: "live-level", "data-control": key }, svg);
      element("line", { x1: PLOT.left, x2: PLOT.right, y1: y(v), y2: y(v), stroke: COLOURS[key],
                        "stroke-width": 1.2, "stroke-dasharray": "6 4" }, g);
      element("line", { x1: PLOT.left, x2: PLOT.right, y1: y(v), y2: y(v), stroke: "transparent",
                        "stroke-width": 12, style: "cursor: ns-resize" }, g);
    }
    const legend = [["output", "output", "", 0], ["phase", "folded phase", "", 130],
                    ["point1", "Point 1", "6 4", 290], ["point2", "Point 2", "6 4", 420],
                    ["hi", "hi", "6 4", 550], ["lo", "lo", "6 4", 640]];
    legend.forEach(([key, label, dash, offset]) => {
      const lx = PLOT.left + offset;
      element("line", { x1: lx, x2: lx + 24, y1: 454, y2: 454, stroke: COLOURS[key], "stroke-width": 2,
                        "stroke-dasharray": dash || "none" }, svg);
      element("text", { x: lx + 30, y: 459 }, svg, label);
    });
  }

  function csvText(out, phases) {
    const lines = ["frame,seconds,phase,output"];
    for (let i = 0; i < out.length; ++i)
      lines.push(`${i},${shortestText(i / LIVE_RATE)},${shortestText(phases[i])},${shortestText(out[i])}`);
    return lines.join("\n") + "\n";
  }

  // Renders the settings and redraws; the CSV, which takes longest at low frequencies, waits
  // while a slider or a line is being dragged (until it is let go) when withSamples is false.
  function update(withSamples = true) {
    const frames = framesFor(settings.hz);
    const out = new Float64Array(frames), phases = new Float64Array(frames);
    live.set(settings);
    live.render({ start: 0, from: 0, hz: settings.hz }, 0, frames, out, phases);
    rendered = { out, phases };
    byId("live-box").textContent = `[${boxText(settings)}]`;
    if (withSamples) {
      byId("live-samples").value = csvText(out, phases);
      byId("live-samples-note").textContent =
        `${frames} samples, ${shortestText(frames / LIVE_RATE)} s at 48 kHz`;
    }
    drawPlot(out, phases);
    if (audio) audio.node.port.postMessage({ ...settings });
  }

  // A field takes any decimal number typed into it; anything else leaves the setting as it was.
  function take(control, text, withSamples = true) {
    if (!NUMBER.test(text)) {
      byId(`live-${control.id}`).setAttribute("aria-invalid", "true");
      return;
    }
    byId(`live-${control.id}`).removeAttribute("aria-invalid");
    settings[control.id] = Number(text);
    byId(`live-${control.id}-slider`).value = String(settings[control.id]);
    update(withSamples);
  }

  function showReadout(event) {
    if (!rendered) return;
    const svg = byId("live-plot");
    const point = svg.createSVGPoint();
    point.x = event.clientX;
    point.y = event.clientY;
    const p = point.matrixTransform(svg.getScreenCTM().inverse());
    if (dragging) {
      const [low, high] = axes.range;
      const v = low + ((PLOT.bottom - p.y) / (PLOT.bottom - PLOT.top)) * (high - low);
      const control = CONTROLS.find(c => c.id === dragging);
      const field = byId(`live-${control.id}`);
      field.value = String(Number(v.toPrecision(3)));
      take(control, field.value, false);
      return;
    }
    const n = rendered.out.length;
    const frame = Math.round(((p.x - PLOT.left) / (PLOT.right - PLOT.left)) * n);
    if (frame < 0 || frame >= n) return;
    byId("live-readout").textContent =
      `${shortestText(frame / LIVE_RATE)} s (sample ${frame}): phase ${shortestText(rendered.phases[frame])}, ` +
      `output ${shortestText(rendered.out[frame])}`;
  }

  function workletUrl() {
    return "data:text/javascript;charset=utf-8," + encodeURIComponent(byId("live-worklet-source").textContent);
  }

  // The box in an audio graph at 48 kHz: the worklet, then a gain, then the destination.
  async function connect(context, volume) {
    await context.audioWorklet.addModule(workletUrl());
    const node = new AudioWorkletNode(context, "velmo-live", {
      numberOfInputs: 0, outputChannelCount: [context.destination.channelCount >= 2 ? 2 : 1],
      processorOptions: { wasm: LIVE_WASM.slice().buffer, settings: { ...settings } },
    });
    const gain = new GainNode(context, { gain: volume });
    node.connect(gain).connect(context.destination);
    return { node, gain };
  }

  async function play() {
    const button = byId("live-play");
    if (audio) {
      await audio.context.close();
      audio = null;
      button.textContent = "Play";
      return;
    }
    const context = new AudioContext({ sampleRate: LIVE_RATE });
    audio = { context, ...(await connect(context, Number(byId("live-volume").value))) };
    button.textContent = "Stop";
  }

  function build() {
    const rows = byId("live-controls");
    for (const c of CONTROLS) {
      const row = document.createElement("div");
      row.className = "live-row";
      const label = document.createElement("label");
      label.htmlFor = `live-${c.id}`;
      label.textContent = c.label;
      const slider = document.createElement("input");
      Object.assign(slider, { type: "range", id: `live-${c.id}-slider`, min: c.min, max: c.max, step: c.step });
      slider.setAttribute("aria-label", `${c.label} slider`);
      const field = document.createElement("input");
      Object.assign(field, { type: "text", id: `live-${c.id}`, inputMode: "decimal", size: 10 });
      field.value = byId("live-defaults").dataset[c.id];
      settings[c.id] = Number(field.value);
      slider.value = field.value;
      for (const kind of ["input", "change"]) field.addEventListener(kind, () => take(c, field.value));
      slider.addEventListener("input", () => { field.value = slider.value; take(c, slider.value, false); });
      slider.addEventListener("change", () => update());
      row.append(label, slider, field);
      rows.appendChild(row);
    }
    const svg = byId("live-plot");
    svg.addEventListener("pointermove", showReadout);
    svg.addEventListener("pointerdown", event => {
      const level = event.target.closest(".live-level");
      if (!level) return;
      dragging = level.dataset.control;
      svg.setPointerCapture(event.pointerId);
    });
    const stop = () => { if (dragging) { dragging = null; update(); } };
    svg.addEventListener("pointerup", stop);
    svg.addEventListener("pointercancel", stop);
    byId("live-play").addEventListener("click", play);
    byId("live-volume").addEventListener("input", () => {
      if (audio) audio.gain.gain.value = Number(byId("live-volume").value);
    });
  }

  // For the page's own checks: seconds of the current settings through the worklet, rendered
  // offline at 48 kHz at full volume.
  async function renderOffline(seconds) {
    const context = new OfflineAudioContext(1, Math.round(seconds * LIVE_RATE), LIVE_RATE);
    await connect(context, 1);
    return (await context.startRendering()).getChannelData(0);
  }

  WebAssembly.instantiate(LIVE_WASM).then(({ instance }) => {
    live = new LiveCore(instance);
    build();
    update();
    section.hidden = false;
    document.querySelectorAll(".needs-script").forEach(e => { e.hidden = false; });
    window.velmoLive = { renderOffline };
  }).catch(error => console.error(`Try it: the core did not start: ${error}`));
})();
