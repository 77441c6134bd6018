// What the training tools use of the page's reader: the same code path the
// page runs, bundled for Node by bundle.mjs.
export { logSpectrogram, decodeKeyModel, readKeyWithNetworks, ensembleProbabilities, verdictOf } from '../../web/src/keybpm/keyModel';
export { readKeyClassic } from '../../web/src/keybpm/chromaKey';
export { readSample } from '../../web/src/keybpm/sampleReader';
export { detectTempo } from '../../web/src/keybpm/tempo';
