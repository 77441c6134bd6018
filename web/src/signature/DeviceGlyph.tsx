// The small drawings beside devices and rows, one per icon category.
import type { DeviceIcon } from './classify';

const paths: Record<DeviceIcon | 'sample' | 'kick' | 'snare' | 'preset', string> = {
  rack: 'M4 5h16v4H4zM4 11h16v4H4zM4 17h16v2H4z',
  max: 'M4 18V6l8 8 8-8v12',
  midi: 'M5 17V7M9 17V10M13 17V5M17 17v-6',
  drums: 'M4 10a8 3 0 0 0 16 0a8 3 0 0 0-16 0v6a8 3 0 0 0 16 0v-6',
  sampler: 'M3 12h3l2-6 3 12 3-9 2 3h5',
  synth: 'M3 12c2-6 4-6 6 0s4 6 6 0 4-6 6 0',
  eq: 'M3 15c3 0 4-6 7-6s3 8 6 8 3-5 5-5',
  filter: 'M3 8h9c3 0 4 8 9 8',
  reverb: 'M4 18c0-7 3-12 8-12s8 5 8 12M8 18c0-4 2-7 4-7s4 3 4 7',
  delay: 'M4 12h2M9 12h2M14 12h2M19 12h1M4 8v8M9 9v6M14 10v4M19 11v2',
  modulation: 'M3 12c3-5 6 5 9 0s6 5 9 0',
  meter: 'M6 19V11M10 19V6M14 19V9M18 19V13',
  utility: 'M12 4v16M7 9l5-5 5 5M7 15l5 5 5-5',
  dynamics: 'M4 18 10 12h10M4 6h16',
  saturation: 'M3 12h4l3-6 4 12 3-6h4',
  device: 'M5 5h14v14H5zM9 9h6v6H9z',
  sample: 'M3 12h3l2-6 3 12 3-9 2 3h5',
  kick: 'M12 4a8 8 0 1 0 0 16 8 8 0 0 0 0-16M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6',
  snare: 'M4 9a8 3 0 0 0 16 0a8 3 0 0 0-16 0v6a8 3 0 0 0 16 0v-6M6 4l6 5M18 4l-6 5',
  preset: 'M6 4h12v16l-6-4-6 4z',
};

export type GlyphName = keyof typeof paths;

export function DeviceGlyph({ icon }: { icon: GlyphName }) {
  return (
    <svg className={`signature-glyph signature-glyph--${icon}`} width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path d={paths[icon]} fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
