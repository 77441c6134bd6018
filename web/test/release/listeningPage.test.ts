import { describe, expect, it } from 'vitest';
import { buildListeningPage } from '../../src/release/listeningPage';
import type { PortableTrack } from '../../src/release/exportContents';
import { normalizeProject } from '../../src/release/model';

const release = (extra: Record<string, unknown> = {}) => normalizeProject({ id: 'r', name: 'Night <Drive>', artist: 'Lumen', releaseDate: '2026-05-01', tracks: [], ...extra })!;
const track = (title: string, extra: Partial<PortableTrack> = {}): PortableTrack => ({
  title, durationSec: 125, audioFileName: `01 - ${title}.wav`, peaks: [0.5, 1], volume: 1, ...extra,
});

describe('the listening page', () => {
  it('labels a one-track album Single, without album controls or skip buttons, and escapes markup', () => {
    const html = buildListeningPage(release(), [track('<b>Hi</b> & "you"', { notes: '<i>soft</i>' })], null);
    expect(html).toContain('<div class="kind">Single</div>');
    expect(html).not.toContain('id="play-album"');
    expect(html).not.toContain('id="bar-next"');
    expect(html).toContain('<div class="tnotes">&lt;i&gt;soft&lt;/i&gt;</div>');
    expect(html).toContain('<p id="playback-status" role="status"></p>');
    expect(html).toContain('&lt;b&gt;Hi&lt;/b&gt; &amp; &quot;you&quot;');
    expect(html).not.toContain('<b>Hi</b>');
    expect(html).toContain('<title>Night &lt;Drive&gt; · Lumen</title>');
    expect(html).toContain('1 track · 2:05 · 2026');
  });

  it('refers a package to its audio folder by encoded name and carries no sharing tags', () => {
    const html = buildListeningPage(release({ releaseType: 'ep' }), [track('A / B?'), track('Two')], 'cover.webp');
    expect(html).toContain('src="audio/01%20-%20A%20%2F%20B%3F.wav"');
    expect(html).toContain('<button id="play-album" type="button">Play album</button>');
    expect(html).toContain('Listen in track order.');
    expect(html).toContain('aria-label="Previous track"');
    expect(html).not.toContain('og:title');
  });

  it.each([
    ['https://media.example/cover.png', true],
    ['cover.png', false],
  ])('a share page with cover %s has og:image %s', (cover, image) => {
    const html = buildListeningPage(release(), [track('One', { audioUrl: 'https://media.example/1.mp3' })], cover);
    expect(html).toContain('<meta property="og:title" content="Night &lt;Drive&gt;">');
    expect(html).toContain('<meta property="og:description" content="Single by Lumen · 1 track">');
    expect(html.includes('og:image"')).toBe(image);
  });

  it('marks comments only on a track with a length, and names a release without a name', () => {
    const comments = [{ timeSec: 30, text: 'here' }, { timeSec: 10, text: ' ' }];
    const html = buildListeningPage(release({ name: ' ' }), [track('One', { timedComments: comments }), track('Zero', { durationSec: 0, timedComments: comments })], null);
    expect(html.match(/data-marks="([^"]*)"/g)).toEqual(['data-marks="0.2400"']);
    // The comment with words is listed under each track, the blank one is not.
    expect(html.match(/data-time="[^"]*"><b>[^<]*<\/b> [^<]*/g)).toEqual(['data-time="30"><b>0:30</b> here', 'data-time="30"><b>0:30</b> here']);
    expect(html).toContain('<h1>New release</h1>');
  });
});
