#!/usr/bin/env bash
# Retrains the two key networks the page ships and prints their scores on
# renders made with soundfonts they never heard. Reproducible: the same
# seeds give the same pieces, renders and weights. Takes about an hour on
# three threads; nothing here is part of the build or of CI.
#
#   tools/key-model/run.sh            # render, train, evaluate, install
#   KEY_MODEL_WORK=/tmp/km tools/key-model/run.sh
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
python=/usr/bin/python3
work="${KEY_MODEL_WORK:-$here/work}"
export KEY_MODEL_WORK="$work"
fluid=/usr/share/sounds/sf2/FluidR3_GM.sf2
tim=/usr/share/sounds/sf2/TimGM6mb.sf2
musescore=/usr/share/sounds/sf3/MuseScore_General_Full.sf3

node bundle.mjs
# Training pool and a check set from one soundfont; two held-out soundfonts.
"$python" render.py train "$fluid" 1 1200 --jobs 3
"$python" render.py val "$fluid" 100001 80 --jobs 3
"$python" render.py heldout-timgm6mb "$tim" 200001 160 --jobs 3
"$python" render.py heldout-musescore "$musescore" 300001 160 --jobs 3
for set in train val; do node features.mjs "$set"; done

# The two networks differ by seed, and so by the share of the pool each sees.
"$python" train.py "$work/key-network-1.json" --seed 1 --sets train --val val --epochs 12 --threads 2
"$python" train.py "$work/key-network-2.json" --seed 2 --sets train --val val --epochs 12 --threads 2

node evaluate.mjs "$work/key-network-1.json" "$work/key-network-2.json" heldout-timgm6mb heldout-musescore
cp "$work/key-network-1.json" "$work/key-network-2.json" "$here/../../web/src/keybpm/models/"
"$python" make_fixtures.py "$here/../../tests/data/keybpm"
