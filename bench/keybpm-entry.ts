// What bench_keybpm_read.mjs runs of the page's key and tempo reader.
export { decodeKeyModel, readKeyWithNetworks } from '../web/src/keybpm/keyModel';
export { readSample } from '../web/src/keybpm/sampleReader';
export { FrameSpectra } from '../web/src/keybpm/spectralFrames';
