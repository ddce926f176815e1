// One velmo~ box on the WebAssembly core: its record filled from the box's settings, a ramp at
// inlet 0, rendered block by block. Shared by the page's plot and its audio worklet.
const LIVE_RATE = 48000;

// The phase at inlet 0 for a frame: start + (frame - from) * hz / rate, less its floor, as the
// project's ramp source computes it (with from 0 and start 0, the ramp:HZ of velmo-render).
function livePhase(ramp, frame) {
  const v = ramp.start + (frame - ramp.from) * ramp.hz / LIVE_RATE;
  return v - Math.floor(v);
}

class LiveCore {
  constructor(instance) {
    this.core = instance.exports;
  }

  // Writes the record: the creation arguments as stored, the attributes, a signal at inlet 0.
  set(settings) {
    const memory = new DataView(this.core.memory.buffer);
    const record = this.core.instance_record();
    [0, settings.point1, settings.point2, settings.hi, settings.lo].forEach(
      (v, i) => memory.setFloat64(record + 8 * i, v, true));
    [1, 0, 0].forEach((v, i) => memory.setInt32(record + 40 + 4 * i, v, true));
  }

  // Renders frames first .. first + frames - 1 of the ramp through the box into out (an array
  // of doubles or of floats, which rounds each sample) and their phases into phases (if given).
  render(ramp, first, frames, out, phases) {
    const buffer = this.core.memory.buffer;
    const capacity = this.core.block_capacity();
    const phaseIn = new Float64Array(buffer, this.core.phase_buffer(), capacity);
    const rendered = new Float64Array(buffer, this.core.output_buffer(), capacity);
    for (let done = 0; done < frames; done += capacity) {
      const count = Math.min(capacity, frames - done);
      for (let i = 0; i < count; ++i) phaseIn[i] = livePhase(ramp, first + done + i);
      if (phases) phases.set(phaseIn.subarray(0, count), done);
      this.core.render(count);
      out.set(rendered.subarray(0, count), done);
    }
  }
}
