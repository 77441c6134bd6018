// A mix's waveform as bars: one 2-pixel bar per 3 pixels, its height from
// the bucket's RMS level over a 42 dB range (its peak when there is no RMS),
// played bars in the signal colour. Pressing it seeks.
import { useEffect, useMemo, useRef } from 'react';
import { barHeight, decodeEnvelopeChannel } from './mixAnalysis';

export interface WaveformBarsProps {
  peaks: number[];
  channels?: string[];
  points?: number;
  progress: number;
  marks?: number[];
  label: string;
  onSeek?: (fraction: number) => void;
}

interface Columns {
  peak: Float32Array;
  rms: Float32Array | null;
  count: number;
}

function columnsOf(peaks: number[], channels: string[] | undefined, points: number | undefined, count: number): Columns {
  const decoded = (channels ?? []).map((c) => decodeEnvelopeChannel(c, points ?? 0)).filter((c) => c !== null);
  const peak = new Float32Array(count);
  if (decoded.length > 0 && points) {
    const rms = decoded.every((c) => c.rms) ? new Float32Array(count) : null;
    for (let c = 0; c < count; c++) {
      const from = Math.floor((c * points) / count);
      const to = Math.max(from + 1, Math.ceil(((c + 1) * points) / count));
      let p = 0, sq = 0, k = 0;
      for (const ch of decoded) {
        for (let i = from; i < to && i < points; i++) {
          p = Math.max(p, Math.abs(ch.min[i]), Math.abs(ch.max[i]));
          if (ch.rms) sq += ch.rms[i] * ch.rms[i];
          k++;
        }
      }
      peak[c] = Math.min(1, p);
      if (rms) rms[c] = Math.min(peak[c], Math.sqrt(sq / Math.max(1, k)));
    }
    return { peak, rms, count };
  }
  const n = peaks.length;
  for (let c = 0; c < count && n > 0; c++) {
    const from = Math.floor((c * n) / count);
    const to = Math.max(from + 1, Math.ceil(((c + 1) * n) / count));
    let p = 0;
    for (let i = from; i < to && i < n; i++) p = Math.max(p, peaks[i]);
    peak[c] = Math.min(1, p);
  }
  return { peak, rms: null, count };
}

export function WaveformBars({ peaks, channels, points, progress, marks = [], label, onSeek }: WaveformBarsProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const width = useRef(600);
  const columns = useMemo(() => columnsOf(peaks, channels, points, 200), [peaks, channels, points]);

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    const w = canvas.clientWidth || width.current;
    const h = canvas.clientHeight || 56;
    width.current = w;
    const ratio = Math.min(3, window.devicePixelRatio || 1);
    canvas.width = w * ratio;
    canvas.height = h * ratio;
    const g = canvas.getContext('2d');
    if (!g) return;
    g.scale(ratio, ratio);
    g.clearRect(0, 0, w, h);
    const cols = Math.floor(w / 3);
    const style = getComputedStyle(canvas);
    const played = style.getPropertyValue('--signal').trim() || '#8578ff';
    for (let c = 0; c < cols; c++) {
      const k = Math.min(columns.count - 1, Math.floor((c * columns.count) / cols));
      const frac = barHeight(columns.peak[k], columns.rms ? columns.rms[k] : null);
      const bh = Math.max(2, frac * (h - 5));
      g.fillStyle = c / cols < progress ? played : 'rgba(222,231,238,.58)';
      g.fillRect(c * 3, h - bh, 2, bh);
    }
    g.fillStyle = '#e3b667';
    for (const m of marks) g.fillRect(m * w, 0, 2, 6);
    if (progress > 0) {
      g.fillStyle = '#f7fbff';
      g.fillRect(progress * w, 0, 1.5, h);
    }
  }, [columns, progress, marks]);

  return (
    <canvas
      ref={ref}
      className="organizer-wave"
      role="slider"
      tabIndex={0}
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(progress * 100)}
      onPointerDown={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        onSeek?.(Math.max(0, Math.min(1, (e.clientX - r.left) / r.width)));
      }}
      onKeyDown={(e) => {
        if (e.key === 'Home') onSeek?.(0);
        else if (e.key === 'End') onSeek?.(1);
        else if (e.key === 'ArrowLeft') onSeek?.(Math.max(0, progress - 0.05));
        else if (e.key === 'ArrowRight') onSeek?.(Math.min(1, progress + 0.05));
        else return;
        e.preventDefault();
      }}
    />
  );
}
