// Short-time magnitude spectra, the one routine every stage of the key and
// tempo reader shares. Frames run past the end of the input on zeros, so a
// sound shorter than one window still gives one frame.

export interface SpectralFrames {
  count: number;
  bins: number;
  // Frame-major: the magnitude of bin k in frame t is at t * bins + k.
  data: Float64Array;
}

export function frameCount(length: number, windowLength: number, hop: number): number {
  return Math.max(1, Math.floor(Math.max(0, length - windowLength) / hop) + 1);
}

// The periodic Hann window: N in the divisor, not N - 1.
export function hannWindow(length: number): Float64Array {
  const w = new Float64Array(length);
  for (let n = 0; n < length; n++) w[n] = 0.5 - 0.5 * Math.cos((2 * Math.PI * n) / length);
  return w;
}

// An in-place radix-2 complex FFT of one fixed length, its tables built once.
export class Fft {
  readonly size: number;
  private readonly reversed: Uint32Array;
  private readonly cos: Float64Array;
  private readonly sin: Float64Array;

  constructor(size: number) {
    if (size < 1 || (size & (size - 1)) !== 0) throw new Error(`FFT length ${size} is not a power of two`);
    this.size = size;
    const bits = Math.round(Math.log2(size));
    this.reversed = new Uint32Array(size);
    for (let i = 0; i < size; i++) {
      let r = 0;
      for (let b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
      this.reversed[i] = r;
    }
    // Each stage's twiddles side by side, the stage of length len from
    // len / 2 on: the k-th is the full length's (size / len * k)-th, so a
    // stage reads its twiddles in order.
    this.cos = new Float64Array(Math.max(1, size));
    this.sin = new Float64Array(Math.max(1, size));
    for (let len = 2; len <= size; len <<= 1) {
      const step = size / len;
      for (let k = 0; k < len / 2; k++) {
        const angle = (-2 * Math.PI * (k * step)) / size;
        this.cos[len / 2 + k] = Math.cos(angle);
        this.sin[len / 2 + k] = Math.sin(angle);
      }
    }
  }

  transform(re: Float64Array, im: Float64Array): void {
    const n = this.size;
    const rev = this.reversed;
    for (let i = 0; i < n; i++) {
      const j = rev[i];
      if (j > i) {
        const tr = re[i];
        re[i] = re[j];
        re[j] = tr;
        const ti = im[i];
        im[i] = im[j];
        im[j] = ti;
      }
    }
    // The first two stages multiply by 1 and -i only: done as additions.
    let len = 2;
    if (n >= 4) {
      for (let a = 0; a < n; a += 4) {
        const r0 = re[a] + re[a + 1];
        const i0 = im[a] + im[a + 1];
        const r1 = re[a] - re[a + 1];
        const i1 = im[a] - im[a + 1];
        const r2 = re[a + 2] + re[a + 3];
        const i2 = im[a + 2] + im[a + 3];
        const r3 = re[a + 2] - re[a + 3];
        const i3 = im[a + 2] - im[a + 3];
        re[a] = r0 + r2;
        im[a] = i0 + i2;
        re[a + 2] = r0 - r2;
        im[a + 2] = i0 - i2;
        // (r3 + i i3) * -i = i3 - i r3
        re[a + 1] = r1 + i3;
        im[a + 1] = i1 - r3;
        re[a + 3] = r1 - i3;
        im[a + 3] = i1 + r3;
      }
      len = 8;
    }
    const cosT = this.cos;
    const sinT = this.sin;
    // Two stages at a time, lengths 2h and 4h, over four values held in
    // locals: the arithmetic of two single stages with half the loads and stores.
    for (; 2 * len <= n; len <<= 2) {
      const h = len >> 1;
      for (let start = 0; start < n; start += 2 * len) {
        for (let k = 0; k < h; k++) {
          const i0 = start + k;
          const i1 = i0 + h;
          const i2 = i1 + h;
          const i3 = i2 + h;
          // Stage of length 2h: (i0, i1) and (i2, i3), one twiddle.
          let wr = cosT[h + k];
          let wi = sinT[h + k];
          let xr = re[i1] * wr - im[i1] * wi;
          let xi = re[i1] * wi + im[i1] * wr;
          const r1 = re[i0] - xr;
          const m1 = im[i0] - xi;
          const r0 = re[i0] + xr;
          const m0 = im[i0] + xi;
          xr = re[i3] * wr - im[i3] * wi;
          xi = re[i3] * wi + im[i3] * wr;
          const r3 = re[i2] - xr;
          const m3 = im[i2] - xi;
          const r2 = re[i2] + xr;
          const m2 = im[i2] + xi;
          // Stage of length 4h: (i0, i2) and (i1, i3).
          wr = cosT[len + k];
          wi = sinT[len + k];
          xr = r2 * wr - m2 * wi;
          xi = r2 * wi + m2 * wr;
          re[i2] = r0 - xr;
          im[i2] = m0 - xi;
          re[i0] = r0 + xr;
          im[i0] = m0 + xi;
          wr = cosT[len + h + k];
          wi = sinT[len + h + k];
          xr = r3 * wr - m3 * wi;
          xi = r3 * wi + m3 * wr;
          re[i3] = r1 - xr;
          im[i3] = m1 - xi;
          re[i1] = r1 + xr;
          im[i1] = m1 + xi;
        }
      }
    }
    for (; len <= n; len <<= 1) {
      const half = len >> 1;
      for (let start = 0; start < n; start += len) {
        for (let k = 0; k < half; k++) {
          const wr = cosT[half + k];
          const wi = sinT[half + k];
          const a = start + k;
          const b = a + half;
          const xr = re[b] * wr - im[b] * wi;
          const xi = re[b] * wi + im[b] * wr;
          re[b] = re[a] - xr;
          im[b] = im[a] - xi;
          re[a] += xr;
          im[a] += xi;
        }
      }
    }
  }
}

// Magnitudes of a real frame through a complex FFT of half its length (the
// even samples as real parts, the odd ones as imaginary parts), untangled
// afterwards: the same bins as the full complex FFT, for half the work.
export class RealSpectrum {
  readonly size: number;
  private readonly half: Fft;
  private readonly re: Float64Array;
  private readonly im: Float64Array;
  private readonly cos: Float64Array;
  private readonly sin: Float64Array;

  constructor(size: number) {
    if (size < 2) throw new Error(`FFT length ${size} is too short`);
    this.size = size;
    this.half = new Fft(size / 2);
    this.re = new Float64Array(size / 2);
    this.im = new Float64Array(size / 2);
    this.cos = new Float64Array(size / 2 + 1);
    this.sin = new Float64Array(size / 2 + 1);
    for (let k = 0; k <= size / 2; k++) {
      this.cos[k] = Math.cos((-2 * Math.PI * k) / size);
      this.sin[k] = Math.sin((-2 * Math.PI * k) / size);
    }
  }

  // `frame` holds size windowed samples; bins must not exceed size / 2 + 1.
  // The magnitudes go to out[at] .. out[at + bins - 1].
  magnitudes(frame: Float64Array, bins: number, out: Float64Array, at = 0): void {
    const m = this.size / 2;
    const re = this.re;
    const im = this.im;
    for (let j = 0; j < m; j++) {
      re[j] = frame[2 * j];
      im[j] = frame[2 * j + 1];
    }
    this.untangle(bins, out, at);
  }

  // The same for the frame of `samples` from `start` on, times `window`,
  // zeros past the end: the product goes straight into the transform's input.
  windowedMagnitudes(samples: ArrayLike<number>, start: number, window: Float64Array, bins: number, out: Float64Array, at = 0): void {
    const m = this.size / 2;
    const re = this.re;
    const im = this.im;
    const present = Math.max(0, Math.min(this.size, samples.length - start));
    const pairs = present >> 1;
    for (let j = 0; j < pairs; j++) {
      const n = 2 * j;
      re[j] = samples[start + n] * window[n];
      im[j] = samples[start + n + 1] * window[n + 1];
    }
    if (pairs < m) {
      re.fill(0, pairs);
      im.fill(0, pairs);
      if (present % 2 === 1) re[pairs] = samples[start + present - 1] * window[present - 1];
    }
    this.untangle(bins, out, at);
  }

  private untangle(bins: number, out: Float64Array, at: number): void {
    const m = this.size / 2;
    const re = this.re;
    const im = this.im;
    this.half.transform(re, im);
    const cosT = this.cos;
    const sinT = this.sin;
    for (let k = 0; k < bins; k++) {
      // Z[k] and Z[M - k], both taken modulo M.
      const a = k === m ? 0 : k;
      const b = k === 0 || k === m ? 0 : m - k;
      const zr = re[a];
      const zi = im[a];
      const cr = re[b];
      const ci = -im[b];
      const er = (zr + cr) / 2;
      const ei = (zi + ci) / 2;
      // (Z[k] - conj Z[M-k]) / 2i
      const or = (zi - ci) / 2;
      const oi = -(zr - cr) / 2;
      const wr = cosT[k];
      const wi = sinT[k];
      const xr = er + wr * or - wi * oi;
      const xi = ei + wr * oi + wi * or;
      out[at + k] = Math.sqrt(xr * xr + xi * xi);
    }
  }
}

// The windowed frames of one sound, each transformed on request: frame t
// starts at sample t * hop.
export class FrameSpectra {
  readonly count: number;
  private readonly spectrum: RealSpectrum;
  private readonly window: Float64Array;

  constructor(
    private readonly samples: ArrayLike<number>,
    windowLength: number,
    private readonly hop: number,
  ) {
    this.count = frameCount(samples.length, windowLength, hop);
    this.spectrum = new RealSpectrum(windowLength);
    this.window = hannWindow(windowLength);
  }

  // Frame t's magnitudes of bins 0..bins-1 into out[at] onwards.
  read(t: number, bins: number, out: Float64Array, at = 0): void {
    this.spectrum.windowedMagnitudes(this.samples, t * this.hop, this.window, bins, out, at);
  }
}

// Calls `visit` with each frame's magnitudes of bins 0..bins-1; the array
// handed over is reused for the next frame.
export function forEachSpectralFrame(
  samples: ArrayLike<number>,
  windowLength: number,
  hop: number,
  bins: number,
  visit: (frame: number, magnitudes: Float64Array) => void,
): number {
  const frames = new FrameSpectra(samples, windowLength, hop);
  const magnitudes = new Float64Array(bins);
  for (let t = 0; t < frames.count; t++) {
    frames.read(t, bins, magnitudes);
    visit(t, magnitudes);
  }
  return frames.count;
}

export function spectralFrames(samples: ArrayLike<number>, windowLength: number, hop: number, bins: number): SpectralFrames {
  const frames = new FrameSpectra(samples, windowLength, hop);
  const data = new Float64Array(frames.count * bins);
  for (let t = 0; t < frames.count; t++) frames.read(t, bins, data, t * bins);
  return { count: frames.count, bins, data };
}
