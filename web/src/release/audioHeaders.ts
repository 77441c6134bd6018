// What an audio file says about itself before anything decodes it: its
// format, sample rate, source depth, channels and length, read from the WAV
// fmt chunk, the AIFF COMM chunk, the FLAC STREAMINFO block, the first MP3
// frame, the first packet of an Ogg stream (Vorbis or Opus) or the sound
// track of an MP4 (.m4a) file. The page's engine decodes at whatever rate it is given, so the mix
// is decoded (and its rate shown) at the rate the file was bounced at. The
// PCM of WAV and AIFF files is decoded here as well: not every engine takes
// AIFF, and reading PCM needs no decoder at all, so it can run in a worker.
import { readWavFacts, type WavFacts } from './mixAnalysis';

export type AudioFormat = 'wav' | 'aiff' | 'flac' | 'mp3' | 'ogg' | 'm4a';

export interface AudioFacts extends WavFacts {
  format: AudioFormat | null;
  channelCount: number | null;
  durationSec: number | null;
}

const noFacts: AudioFacts = { format: null, sampleRate: null, bitDepth: null, channelCount: null, durationSec: null };

function tagAt(bytes: Uint8Array, at: number): string {
  if (at + 4 > bytes.length) return '';
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

function viewOf(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

// Only a whole, positive rate in the range any engine takes counts.
function plausibleRate(rate: number): number | null {
  return Number.isFinite(rate) && rate >= 1_000 && rate <= 1_536_000 ? Math.round(rate) : null;
}

export function readAudioFacts(bytes: Uint8Array): AudioFacts {
  const first = tagAt(bytes, 0);
  if (first === 'RIFF' || first === 'RF64') return wavFactsOf(bytes);
  if (first === 'FORM') return aiffLayout(bytes)?.facts ?? noFacts;
  if (first === 'OggS') return oggFactsOf(bytes);
  if (tagAt(bytes, 4) === 'ftyp') return mp4FactsOf(bytes);
  const start = id3v2Length(bytes);
  if (tagAt(bytes, start) === 'fLaC') return flacFactsOf(bytes, start);
  return mp3FactsOf(bytes, start);
}

interface WavLayout {
  facts: AudioFacts;
  formatTag: number;
  blockAlign: number;
  containerBits: number;
  dataStart: number;
  dataEnd: number;
}

// The extensible format's sub-format GUID starts with the plain format tag.
const extensibleTag = 65534;

function wavLayout(bytes: Uint8Array): WavLayout | null {
  const wav = readWavFacts(bytes);
  if (wav.sampleRate === null) return null;
  const view = viewOf(bytes);
  let channels: number | null = null;
  let blockAlign = 0;
  let containerBits = 0;
  let formatTag = 0;
  let dataStart = -1;
  let dataEnd = -1;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = tagAt(bytes, at);
    const size = view.getUint32(at + 4, true);
    if (id === 'fmt ' && size >= 16 && at + 24 <= bytes.length && channels === null) {
      formatTag = view.getUint16(at + 8, true);
      channels = view.getUint16(at + 10, true) || null;
      blockAlign = view.getUint16(at + 20, true);
      containerBits = view.getUint16(at + 22, true);
      if (formatTag === extensibleTag && size >= 40 && at + 34 <= bytes.length) formatTag = view.getUint16(at + 32, true);
    }
    if (id === 'data') {
      // A streaming writer (or RF64) leaves 0 or all ones: the bytes present are the length then.
      const present = bytes.length - (at + 8);
      dataStart = at + 8;
      dataEnd = dataStart + (size === 0 || size === 0xffffffff ? present : Math.min(size, present));
      break;
    }
    at += 8 + size + (size % 2);
  }
  const dataSize = dataStart >= 0 ? dataEnd - dataStart : null;
  const durationSec = dataSize !== null && blockAlign > 0 ? Math.floor(dataSize / blockAlign) / wav.sampleRate : null;
  const facts: AudioFacts = { format: 'wav', sampleRate: wav.sampleRate, bitDepth: wav.bitDepth, channelCount: channels, durationSec };
  return { facts, formatTag, blockAlign, containerBits, dataStart, dataEnd };
}

function wavFactsOf(bytes: Uint8Array): AudioFacts {
  return wavLayout(bytes)?.facts ?? noFacts;
}

// Interleaved PCM to one array per channel: integers of 1 to 4 bytes
// (8-bit unsigned, the rest signed), in either byte order, or 32- and 64-bit
// floats. Written per width so a long mix converts in a fraction of a second.
function splitPcm(bytes: Uint8Array, start: number, frames: number, channelCount: number, width: number, float: boolean, little: boolean, unsigned8: boolean): Float32Array[] {
  const channels = Array.from({ length: channelCount }, () => new Float32Array(frames));
  const view = viewOf(bytes);
  const stride = width * channelCount;
  for (let c = 0; c < channelCount; c++) {
    const out = channels[c];
    let at = start + c * width;
    if (float && width === 4) for (let i = 0; i < frames; i++, at += stride) out[i] = view.getFloat32(at, little);
    else if (float) for (let i = 0; i < frames; i++, at += stride) out[i] = view.getFloat64(at, little);
    else if (width === 1) {
      if (unsigned8) for (let i = 0; i < frames; i++, at += stride) out[i] = (bytes[at] - 128) / 128;
      else for (let i = 0; i < frames; i++, at += stride) out[i] = ((bytes[at] << 24) >> 24) / 128;
    } else if (width === 2) {
      const hi = little ? 1 : 0, lo = little ? 0 : 1;
      for (let i = 0; i < frames; i++, at += stride) out[i] = (((bytes[at + hi] << 24) | (bytes[at + lo] << 16)) >> 16) / 32_768;
    } else if (width === 3) {
      const hi = little ? 2 : 0, lo = little ? 0 : 2;
      for (let i = 0; i < frames; i++, at += stride) out[i] = (((bytes[at + hi] << 24) | (bytes[at + 1] << 16) | (bytes[at + lo] << 8)) >> 8) / 8_388_608;
    } else for (let i = 0; i < frames; i++, at += stride) out[i] = view.getInt32(at, little) / 2_147_483_648;
  }
  return channels;
}

// Decodes the PCM of a WAV file (integer or float samples, plain or
// extensible, RIFF or RF64) as far as the data reaches. Null for a file that
// is not WAV, a compressed one, or a broken layout; the caller then hands the
// file to the page's engine.
export function decodeWav(bytes: Uint8Array): { channels: Float32Array[]; sampleRate: number } | null {
  const layout = wavLayout(bytes);
  if (!layout || layout.dataStart < 0 || !layout.facts.sampleRate || !layout.facts.channelCount) return null;
  const { formatTag, blockAlign, containerBits } = layout;
  const channelCount = layout.facts.channelCount;
  const float = formatTag === 3;
  if (formatTag !== 1 && !float) return null;
  const width = containerBits > 0 ? Math.ceil(containerBits / 8) : blockAlign / channelCount;
  if (!Number.isInteger(width) || width * channelCount !== blockAlign) return null;
  if (float ? width !== 4 && width !== 8 : width < 1 || width > 4) return null;
  const frames = Math.floor((layout.dataEnd - layout.dataStart) / blockAlign);
  return { channels: splitPcm(bytes, layout.dataStart, frames, channelCount, width, float, true, true), sampleRate: layout.facts.sampleRate };
}

// Whether the page decodes this file's samples itself (WAV or AIFF PCM).
export function decodesItself(bytes: Uint8Array): boolean {
  const first = tagAt(bytes, 0);
  if (first === 'FORM') return pcmOfAiff(aiffLayout(bytes)) !== null;
  if (first !== 'RIFF' && first !== 'RF64') return false;
  const layout = wavLayout(bytes);
  if (!layout || layout.dataStart < 0 || !layout.facts.channelCount) return false;
  const width = layout.containerBits > 0 ? Math.ceil(layout.containerBits / 8) : 0;
  const float = layout.formatTag === 3;
  return (layout.formatTag === 1 || float) && width * layout.facts.channelCount === layout.blockAlign && (float ? width === 4 || width === 8 : width >= 1 && width <= 4);
}

// The page's own decode of a WAV or AIFF file, null for anything else.
export function decodePcm(bytes: Uint8Array): { channels: Float32Array[]; sampleRate: number } | null {
  const first = tagAt(bytes, 0);
  if (first === 'FORM') return decodeAiff(bytes);
  if (first === 'RIFF' || first === 'RF64') return decodeWav(bytes);
  return null;
}

// 80-bit IEEE extended, as AIFF stores its rate.
function extendedAt(view: DataView, at: number): number {
  const head = view.getUint16(at);
  const exponent = (head & 0x7fff) - 16_383;
  const hi = view.getUint32(at + 2);
  const lo = view.getUint32(at + 6);
  if ((head & 0x7fff) === 0 && hi === 0 && lo === 0) return 0;
  const value = hi * 2 ** (exponent - 31) + lo * 2 ** (exponent - 63);
  return head & 0x8000 ? -value : value;
}

interface AiffLayout {
  facts: AudioFacts;
  frames: number;
  bits: number;
  compression: string;
  dataStart: number;
  dataEnd: number;
}

// The COMM chunk may come after a large SSND chunk, so every chunk is walked by its size.
function aiffLayout(bytes: Uint8Array): AiffLayout | null {
  const kind = tagAt(bytes, 8);
  if (tagAt(bytes, 0) !== 'FORM' || (kind !== 'AIFF' && kind !== 'AIFC')) return null;
  const view = viewOf(bytes);
  let comm: { channels: number; frames: number; bits: number; rate: number; compression: string } | null = null;
  let dataStart = -1;
  let dataEnd = -1;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = tagAt(bytes, at);
    const size = view.getUint32(at + 4);
    const payload = at + 8;
    if (id === 'COMM' && size >= 18 && payload + 18 <= bytes.length) {
      const compression = kind === 'AIFC' && size >= 22 && payload + 22 <= bytes.length ? tagAt(bytes, payload + 18) : 'NONE';
      comm = {
        channels: view.getInt16(payload),
        frames: view.getUint32(payload + 2),
        bits: view.getInt16(payload + 6),
        rate: extendedAt(view, payload + 8),
        compression,
      };
    } else if (id === 'SSND' && size >= 8 && payload + 8 <= bytes.length) {
      dataStart = payload + 8 + view.getUint32(payload);
      dataEnd = Math.min(bytes.length, payload + size);
    }
    at = payload + size + (size % 2);
  }
  if (!comm) return null;
  const sampleRate = plausibleRate(comm.rate);
  const channelCount = comm.channels > 0 ? comm.channels : null;
  const floatBits = floatCompression(comm.compression);
  const integer = comm.compression === 'NONE' || comm.compression === 'twos' || comm.compression === 'sowt';
  const facts: AudioFacts = {
    format: 'aiff',
    sampleRate,
    // Only uncompressed sound data says what depth it was written at.
    bitDepth: floatBits || (integer && comm.bits >= 1 && comm.bits <= 32 ? comm.bits : null),
    channelCount,
    durationSec: sampleRate ? comm.frames / sampleRate : null,
  };
  return { facts, frames: comm.frames, bits: comm.bits, compression: comm.compression, dataStart, dataEnd };
}

function floatCompression(compression: string): number {
  return compression === 'fl32' || compression === 'FL32' ? 32 : compression === 'fl64' || compression === 'FL64' ? 64 : 0;
}

// How an AIFF layout's samples are stored, or null when the page cannot read them.
function pcmOfAiff(layout: AiffLayout | null): { width: number; float: boolean; little: boolean } | null {
  if (!layout || layout.dataStart < 0 || !layout.facts.sampleRate || !layout.facts.channelCount) return null;
  const { compression, bits } = layout;
  const float = floatCompression(compression);
  const little = compression === 'sowt';
  if (!float && compression !== 'NONE' && compression !== 'twos' && !little) return null;
  if (!float && (bits < 1 || bits > 32)) return null;
  return { width: float ? float / 8 : Math.ceil(bits / 8), float: float > 0, little };
}

// Decodes the PCM of an AIFF or AIFC file (big- or little-endian integers,
// 32- or 64-bit floats) into one array per channel, as far as the data
// reaches. Null for a file that is not AIFF, a compressed one, or a broken
// layout; the caller then hands the file to the page's engine.
export function decodeAiff(bytes: Uint8Array): { channels: Float32Array[]; sampleRate: number } | null {
  const layout = aiffLayout(bytes);
  const pcm = pcmOfAiff(layout);
  if (!layout || !pcm) return null;
  const channelCount = layout.facts.channelCount!;
  const available = Math.max(0, Math.floor((layout.dataEnd - layout.dataStart) / (pcm.width * channelCount)));
  const frames = Math.min(layout.frames, available);
  return { channels: splitPcm(bytes, layout.dataStart, frames, channelCount, pcm.width, pcm.float, pcm.little, false), sampleRate: layout.facts.sampleRate! };
}

// The length of an ID3v2 tag at the start (with its footer), else 0.
function id3v2Length(bytes: Uint8Array): number {
  if (bytes.length < 10 || bytes[0] !== 0x49 || bytes[1] !== 0x44 || bytes[2] !== 0x33) return 0;
  const size = ((bytes[6] & 0x7f) << 21) | ((bytes[7] & 0x7f) << 14) | ((bytes[8] & 0x7f) << 7) | (bytes[9] & 0x7f);
  return 10 + size + (bytes[5] & 0x10 ? 10 : 0);
}

function flacFactsOf(bytes: Uint8Array, start: number): AudioFacts {
  // STREAMINFO is always the first metadata block.
  const s = start + 8;
  if (bytes.length < s + 18 || (bytes[start + 4] & 0x7f) !== 0) return noFacts;
  const rate = (bytes[s + 10] << 12) | (bytes[s + 11] << 4) | (bytes[s + 12] >> 4);
  const channelCount = ((bytes[s + 12] >> 1) & 7) + 1;
  const bits = (((bytes[s + 12] & 1) << 4) | (bytes[s + 13] >> 4)) + 1;
  const total = (bytes[s + 13] & 0x0f) * 2 ** 32 + viewOf(bytes).getUint32(s + 14);
  const sampleRate = plausibleRate(rate);
  return {
    format: 'flac',
    sampleRate,
    bitDepth: bits,
    channelCount,
    // A stream of unknown length stores 0 samples.
    durationSec: sampleRate && total > 0 ? total / sampleRate : null,
  };
}

interface FrameHeader {
  sampleRate: number;
  channelCount: number;
  bitrate: number;
  samplesPerFrame: number;
  length: number;
  sideInfo: number;
}

const mpeg1Rates = [44_100, 48_000, 32_000];
const bitrates: Record<string, number[]> = {
  '1-1': [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
  '1-2': [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
  '1-3': [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  '2-1': [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
  '2-2': [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
};

function frameHeaderAt(bytes: Uint8Array, at: number): FrameHeader | null {
  if (at + 4 > bytes.length || bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0) return null;
  const versionBits = (bytes[at + 1] >> 3) & 3;
  const layerBits = (bytes[at + 1] >> 1) & 3;
  const bitrateIndex = bytes[at + 2] >> 4;
  const rateIndex = (bytes[at + 2] >> 2) & 3;
  if (versionBits === 1 || layerBits === 0 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const mpeg1 = versionBits === 3;
  const layer = 4 - layerBits;
  const sampleRate = mpeg1Rates[rateIndex] / (mpeg1 ? 1 : versionBits === 2 ? 2 : 4);
  const table = bitrates[mpeg1 ? `1-${layer}` : layer === 1 ? '2-1' : '2-2'];
  const bitrate = table[bitrateIndex] * 1000;
  const padding = (bytes[at + 2] >> 1) & 1;
  const mono = bytes[at + 3] >> 6 === 3;
  const samplesPerFrame = layer === 1 ? 384 : layer === 3 && !mpeg1 ? 576 : 1152;
  const length = layer === 1 ? (Math.floor((12 * bitrate) / sampleRate) + padding) * 4 : Math.floor(((samplesPerFrame / 8) * bitrate) / sampleRate) + padding;
  const sideInfo = layer !== 3 ? 0 : mpeg1 ? (mono ? 17 : 32) : mono ? 9 : 17;
  return { sampleRate, channelCount: mono ? 1 : 2, bitrate, samplesPerFrame, length, sideInfo };
}

// The first frame whose successor starts where its length says (or that is
// the whole rest of the file), so a stray 0xFF in a tag is not taken for audio.
function firstFrame(bytes: Uint8Array, start: number): { at: number; header: FrameHeader } | null {
  const end = Math.min(bytes.length, start + (1 << 16));
  for (let at = start; at + 4 <= end; at++) {
    const header = frameHeaderAt(bytes, at);
    if (!header) continue;
    const next = at + header.length;
    if (next === bytes.length || frameHeaderAt(bytes, next)) return { at, header };
  }
  return null;
}

function mp3FactsOf(bytes: Uint8Array, start: number): AudioFacts {
  const found = firstFrame(bytes, start);
  if (!found) return noFacts;
  const { at, header } = found;
  const view = viewOf(bytes);
  let samples: number | null = null;
  const xing = at + 4 + header.sideInfo;
  const xingTag = tagAt(bytes, xing);
  if ((xingTag === 'Xing' || xingTag === 'Info') && xing + 8 <= bytes.length) {
    const flags = view.getUint32(xing + 4);
    if (flags & 1 && xing + 12 <= bytes.length) {
      samples = view.getUint32(xing + 8) * header.samplesPerFrame;
      // LAME's tag says how many samples of delay and padding the encoder added.
      const lame = xing + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
      if (lame + 24 <= bytes.length && (tagAt(bytes, lame) === 'LAME' || tagAt(bytes, lame) === 'Lavf' || tagAt(bytes, lame) === 'Lavc')) {
        const delay = (bytes[lame + 21] << 4) | (bytes[lame + 22] >> 4);
        const pad = ((bytes[lame + 22] & 0x0f) << 8) | bytes[lame + 23];
        if (delay + pad < samples) samples -= delay + pad;
      }
    }
  } else if (tagAt(bytes, at + 36) === 'VBRI' && at + 36 + 18 <= bytes.length) {
    samples = view.getUint32(at + 36 + 14) * header.samplesPerFrame;
  }
  let durationSec: number;
  if (samples !== null) durationSec = samples / header.sampleRate;
  else {
    // A constant bitrate: the audio bytes over the rate, less an ID3v1 tag.
    const trailer = bytes.length >= 128 && tagAt(bytes, bytes.length - 128).startsWith('TAG') ? 128 : 0;
    durationSec = ((bytes.length - at - trailer) * 8) / header.bitrate;
  }
  return { format: 'mp3', sampleRate: header.sampleRate, bitDepth: null, channelCount: header.channelCount, durationSec };
}

// ---- Ogg: the first page carries the codec's identification packet, and
// the last page's granule position counts the samples of the whole stream.

interface OggPage {
  granule: number;
  serial: number;
  body: number;
  bodyLength: number;
}

function oggPageAt(bytes: Uint8Array, at: number): OggPage | null {
  if (tagAt(bytes, at) !== 'OggS' || at + 27 > bytes.length) return null;
  const view = viewOf(bytes);
  const segments = bytes[at + 26];
  const body = at + 27 + segments;
  if (body > bytes.length) return null;
  let bodyLength = 0;
  for (let i = 0; i < segments; i++) bodyLength += bytes[at + 27 + i];
  // Granule positions of a few hours fit a double exactly.
  const granule = view.getUint32(at + 6, true) + view.getInt32(at + 10, true) * 2 ** 32;
  return { granule, serial: view.getUint32(at + 14, true), body, bodyLength };
}

// The granule position of the stream's last page that has one.
function lastGranule(bytes: Uint8Array, serial: number): number | null {
  for (let at = bytes.length - 27; at >= 0; at--) {
    if (bytes[at] !== 0x4f) continue;
    const page = oggPageAt(bytes, at);
    if (page && page.serial === serial && page.granule >= 0 && page.body + page.bodyLength <= bytes.length) return page.granule;
  }
  return null;
}

// Opus always decodes at 48 kHz; its header keeps the rate the audio had
// before encoding, which is the rate the mix was bounced at.
const opusRate = 48_000;

function oggFactsOf(bytes: Uint8Array): AudioFacts {
  const page = oggPageAt(bytes, 0);
  if (!page) return noFacts;
  const view = viewOf(bytes);
  const at = page.body;
  const packet = new TextDecoder('latin1').decode(bytes.subarray(at, Math.min(at + 8, bytes.length)));
  let sampleRate: number | null;
  let channelCount: number;
  let samples: number | null = null;
  const granule = lastGranule(bytes, page.serial);
  if (packet.startsWith('\x01vorbis') && at + 16 <= bytes.length) {
    channelCount = bytes[at + 11];
    sampleRate = plausibleRate(view.getUint32(at + 12, true));
    samples = granule;
  } else if (packet === 'OpusHead' && at + 16 <= bytes.length) {
    channelCount = bytes[at + 9];
    const preSkip = view.getUint16(at + 10, true);
    sampleRate = plausibleRate(view.getUint32(at + 12, true)) ?? opusRate;
    if (granule !== null && granule > preSkip) samples = ((granule - preSkip) * sampleRate) / opusRate;
  } else return noFacts;
  return {
    format: 'ogg',
    sampleRate,
    bitDepth: null,
    channelCount: channelCount || null,
    durationSec: sampleRate && samples !== null && samples > 0 ? samples / sampleRate : null,
  };
}

// ---- MP4 (.m4a): boxes within boxes. The sound track's media header gives
// its clock (the sample rate), its sample description the channels, and the
// track header how long it plays once the encoder's priming is cut.

interface Box {
  type: string;
  start: number;
  body: number;
  end: number;
}

function boxesIn(bytes: Uint8Array, from: number, to: number): Box[] {
  const view = viewOf(bytes);
  const found: Box[] = [];
  for (let at = from; at + 8 <= to; ) {
    let size = view.getUint32(at);
    let body = at + 8;
    if (size === 1) {
      if (at + 16 > to) break;
      size = view.getUint32(at + 8) * 2 ** 32 + view.getUint32(at + 12);
      body = at + 16;
    } else if (size === 0) size = to - at;
    if (size < body - at) break;
    const end = Math.min(at + size, to);
    found.push({ type: tagAt(bytes, at + 4), start: at, body, end });
    at += size;
  }
  return found;
}

function child(bytes: Uint8Array, parent: Box | undefined, type: string): Box | undefined {
  return parent && boxesIn(bytes, parent.body, parent.end).find((b) => b.type === type);
}

// The time scale and duration of a movie or media header (version 0 or 1).
function clockOf(bytes: Uint8Array, box: Box | undefined): { scale: number; duration: number } | null {
  if (!box) return null;
  const view = viewOf(bytes);
  const wide = bytes[box.body] === 1;
  const at = box.body + (wide ? 20 : 12);
  if (at + (wide ? 12 : 8) > box.end) return null;
  const scale = view.getUint32(at);
  const duration = wide ? view.getUint32(at + 4) * 2 ** 32 + view.getUint32(at + 8) : view.getUint32(at + 4);
  return scale > 0 ? { scale, duration } : null;
}

function trackDuration(bytes: Uint8Array, tkhd: Box | undefined): number | null {
  if (!tkhd) return null;
  const view = viewOf(bytes);
  const wide = bytes[tkhd.body] === 1;
  const at = tkhd.body + (wide ? 28 : 20);
  if (at + (wide ? 8 : 4) > tkhd.end) return null;
  return wide ? view.getUint32(at) * 2 ** 32 + view.getUint32(at + 4) : view.getUint32(at);
}

function mp4FactsOf(bytes: Uint8Array): AudioFacts {
  const moov = boxesIn(bytes, 0, bytes.length).find((b) => b.type === 'moov');
  if (!moov) return noFacts;
  const view = viewOf(bytes);
  const movie = clockOf(bytes, child(bytes, moov, 'mvhd'));
  for (const trak of boxesIn(bytes, moov.body, moov.end).filter((b) => b.type === 'trak')) {
    const mdia = child(bytes, trak, 'mdia');
    const hdlr = child(bytes, mdia, 'hdlr');
    if (!hdlr || tagAt(bytes, hdlr.body + 8) !== 'soun') continue;
    const media = clockOf(bytes, child(bytes, mdia, 'mdhd'));
    const stsd = child(bytes, child(bytes, child(bytes, mdia, 'minf'), 'stbl'), 'stsd');
    // The first sample description, past the full box's version and count.
    const entry = stsd && stsd.body + 8 + 36 <= stsd.end ? stsd.body + 8 : -1;
    const channelCount = entry >= 0 ? view.getUint16(entry + 24) || null : null;
    // The description's own rate is 16.16 fixed point and cannot hold rates
    // above 65,535 Hz; the media clock runs at the sample rate.
    const sampleRate = plausibleRate(media?.scale ?? 0) ?? (entry >= 0 ? plausibleRate(view.getUint32(entry + 32) / 65_536) : null);
    const played = trackDuration(bytes, child(bytes, trak, 'tkhd'));
    const durationSec = movie && played ? played / movie.scale : media && media.duration > 0 ? media.duration / media.scale : null;
    return { format: 'm4a', sampleRate, bitDepth: null, channelCount, durationSec };
  }
  return noFacts;
}
