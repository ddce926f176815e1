// The audio worklet of the page's Play: the same core, one 128-frame block per call, at 48 kHz.
// Settings arrive by message and take effect from the next block; a new ramp frequency carries
// on from the phase reached, so the sound never jumps.
class VelmoLiveProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, settings } = options.processorOptions;
    this.live = new LiveCore(new WebAssembly.Instance(new WebAssembly.Module(wasm)));
    this.settings = settings;
    this.ramp = { start: 0, from: 0, hz: settings.hz };
    this.frame = 0;
    this.port.onmessage = event => { this.settings = event.data; };
  }

  process(inputs, outputs) {
    const channels = outputs[0];
    if (this.settings.hz !== this.ramp.hz) {
      this.ramp = { start: livePhase(this.ramp, this.frame), from: this.frame, hz: this.settings.hz };
    }
    this.live.set(this.settings);
    this.live.render(this.ramp, this.frame, channels[0].length, channels[0]);
    for (let c = 1; c < channels.length; ++c) channels[c].set(channels[0]);
    this.frame += channels[0].length;
    return true;
  }
}

registerProcessor("velmo-live", VelmoLiveProcessor);
