// The release as one self-contained page that plays in any browser: markup,
// styles and a small player inline; the audio and the cover stay beside it
// (relative addresses in a package, the share service's on a share page).
// Decoration never stands between the listener and playback.
import { decodeEnvelopeChannel, bytesToBase64 } from './mixAnalysis';
import { newReleaseName } from './model';
import { timeText, type PortableTrack } from './exportContents';
import type { Release } from './records';

export const listeningPointLimit = 1_024;
export const productName = 'Tarrow';
export const productSite = 'https://tarrow.studio';

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

export interface ListeningWaveform {
  data: string;
  kind: 'peak-rms' | 'peak';
}

type WaveSource = Pick<PortableTrack, 'peaks' | 'waveformChannels' | 'waveformPoints'>;

export function listeningWaveform(source: WaveSource): ListeningWaveform {
  const points = source.waveformPoints ?? 0;
  const channels = (source.waveformChannels ?? []).map((t) => decodeEnvelopeChannel(t, points)).filter((c) => c !== null);
  if (channels.length > 0 && points > 0) {
    const count = Math.min(listeningPointLimit, points);
    const withRms = channels.every((c) => c.rms !== null);
    const bytes = new Uint8Array(count * 2);
    for (let c = 0; c < count; c++) {
      const from = Math.floor((c * points) / count);
      const to = Math.max(from + 1, Math.ceil(((c + 1) * points) / count));
      let peak = 0, sq = 0, k = 0;
      for (const ch of channels) {
        for (let i = from; i < to; i++) {
          peak = Math.max(peak, Math.abs(ch.min[i]), Math.abs(ch.max[i]));
          if (ch.rms) sq += ch.rms[i] * ch.rms[i];
          k++;
        }
      }
      peak = Math.min(1, peak);
      const rms = withRms ? Math.min(peak, Math.sqrt(sq / k)) : 0;
      bytes[c * 2] = Math.round(peak * 255);
      bytes[c * 2 + 1] = Math.round(rms * 255);
    }
    return { data: bytesToBase64(bytes), kind: withRms ? 'peak-rms' : 'peak' };
  }
  const peaks = (source.peaks ?? []).slice(0, listeningPointLimit);
  const bytes = new Uint8Array(peaks.length * 2);
  peaks.forEach((p, i) => (bytes[i * 2] = Math.round(Math.min(1, Math.max(0, p)) * 255)));
  return { data: bytesToBase64(bytes), kind: 'peak' };
}

function kindLabel(release: Release, tracks: PortableTrack[]): string {
  const type = release.releaseType === 'album' && tracks.length === 1 ? 'single' : release.releaseType;
  return type === 'ep' ? 'EP' : type === 'single' ? 'Single' : 'Album';
}

function yearOf(date: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return '';
  const noon = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  return Number.isNaN(noon.getTime()) ? '' : String(noon.getFullYear());
}

function audioAddress(t: { audioUrl?: string; audioFileName: string }): string {
  return t.audioUrl ?? `audio/${encodeURIComponent(t.audioFileName)}`;
}

function volumeOf(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
}

const styles = `:root{color-scheme:dark;--signal:#8578ff;--signal-deep:#6557d9;--moment:#e3b667;--paper:#d1e4fa;--muted:#a6b3c7;--faint:#9da7ba;--strong:#f7fbff;--unplayed:rgba(222,231,238,.58)}
*{box-sizing:border-box}body{margin:0;min-height:100vh;background:linear-gradient(180deg,#05060f,#0b1020);color:var(--paper);font-family:"IBM Plex Sans",system-ui,sans-serif}
.backdrop{position:fixed;inset:0;background-size:cover;background-position:center;filter:blur(80px);opacity:.32;pointer-events:none}
main{position:relative;max-width:1000px;margin:0 auto;padding:32px 20px 140px}
.hero{display:grid;grid-template-columns:220px 1fr;gap:28px;align-items:end}
.hero img,.placeholder{width:220px;height:220px;border-radius:10px;object-fit:cover}
.placeholder{display:grid;place-items:center;background:#141a30;font-size:72px;color:var(--signal)}
.kind{color:var(--muted);text-transform:uppercase;letter-spacing:.12em;font-size:12px}h1{margin:6px 0;color:var(--strong);font-size:40px}
.artist{font-size:18px}.facts{color:var(--faint);font-family:"IBM Plex Mono",ui-monospace,monospace;font-size:13px}
.notes{white-space:pre-wrap;color:var(--muted);margin:24px 0}
.album{display:flex;gap:16px;align-items:center;margin:20px 0}button{font:inherit;color:inherit;background:#1a2140;border:1px solid #2c3560;border-radius:999px;padding:8px 16px;cursor:pointer}
button:focus-visible,canvas:focus-visible{outline:2px solid var(--signal);outline-offset:2px}
#playback-status{min-height:1.4em;color:var(--muted)}
ol{list-style:none;padding:0;margin:0}
li.track{display:grid;grid-template-columns:40px 30px minmax(150px,.55fr) minmax(300px,1.45fr);gap:12px;align-items:center;min-height:104px;border-bottom:1px solid #1d2545}
li.current{background:rgba(133,120,255,.08)}
.play{width:40px;height:40px;padding:0;display:grid;place-items:center}.num{color:var(--faint);font-family:"IBM Plex Mono",monospace}
.title{color:var(--strong)}.credit{font-family:"IBM Plex Mono",monospace;font-size:11px;color:var(--faint)}.tnotes{color:var(--muted);font-size:13px;display:-webkit-box;-webkit-line-clamp:3;-webkit-box-orient:vertical;overflow:hidden}
.wave{display:grid;grid-template-columns:1fr 52px;gap:8px;align-items:center}canvas{width:100%;height:72px;display:block;cursor:pointer}
.time{font-family:"IBM Plex Mono",monospace;font-size:12px;color:var(--faint)}.marks button{border-radius:6px;padding:2px 8px;margin:4px 4px 0 0;font-size:12px}.marks b{color:var(--moment)}
footer{margin-top:40px;color:var(--faint)}footer a{color:var(--signal)}
#bar{position:fixed;left:50%;bottom:16px;transform:translateX(-50%);width:calc(100% - 32px);max-width:960px;display:flex;gap:12px;align-items:center;background:#111733;border:1px solid #2c3560;border-radius:14px;padding:10px 14px;animation:arrive .32s ease-out}
#bar[hidden]{display:none}@keyframes arrive{from{transform:translate(-50%,20px);opacity:0}}
@media (prefers-reduced-motion:reduce){#bar{animation:none}}
@media (max-width:620px){.hero{grid-template-columns:1fr}li.track{grid-template-columns:40px 30px 1fr}.wave{grid-column:1/-1}}`;

const script = `(function(){
var audios=[].slice.call(document.querySelectorAll('audio[data-index]'));var status=document.getElementById('playback-status');
var albumBtn=document.getElementById('play-album');var auto=document.getElementById('auto-play');var bar=document.getElementById('bar');
var hosted=document.body.getAttribute('data-hosted')==='1';var current=-1,request=0,lastSave=0;var key='tarrow-share:'+location.pathname;
function fmt(s){if(!isFinite(s)||s<=0)return'0:00';s=Math.round(s);var h=Math.floor(s/3600),m=Math.floor(s%3600/60),x=String(s%60).padStart(2,'0');return h?h+':'+String(m).padStart(2,'0')+':'+x:m+':'+x}
function save(){try{if(current>=0)localStorage.setItem(key,JSON.stringify({index:current,time:audios[current].currentTime}))}catch(e){}}
var cache={};function decode(t){if(cache[t])return cache[t];var b;try{b=atob(t)}catch(e){b=''}var out=[];for(var i=0;i+1<b.length;i+=2)out.push([b.charCodeAt(i)/255,b.charCodeAt(i+1)/255]);return cache[t]=out}
function draw(c){try{var a=document.getElementById(c.getAttribute('data-waveform-for'));var ratio=Math.min(3,window.devicePixelRatio||1);var w=c.clientWidth,h=c.clientHeight;c.width=w*ratio;c.height=h*ratio;var g=c.getContext&&c.getContext('2d');if(!g)return;g.scale(ratio,ratio);g.clearRect(0,0,w,h);
var pts=decode(c.getAttribute('data-waveform')||'');var kind=c.getAttribute('data-kind');var cols=Math.floor(w/3);var played=a&&a.duration?a.currentTime/a.duration:0;
for(var k=0;k<cols&&pts.length;k++){var f=Math.floor(k*pts.length/cols),t=Math.max(f+1,Math.ceil((k+1)*pts.length/cols)),pk=0,sq=0,n=0;for(var i=f;i<t&&i<pts.length;i++){pk=Math.max(pk,pts[i][0]);sq+=pts[i][1]*pts[i][1];n++}
var rms=Math.min(pk,Math.sqrt(sq/Math.max(1,n)));var frac=kind==='peak-rms'?(rms<=0?0:Math.max(0,Math.min(1,1-20*Math.log10(rms)/-42))):pk;var bh=Math.max(2,frac*(h-5));g.fillStyle=k/cols<played?'#8578ff':'rgba(222,231,238,.58)';g.fillRect(k*3,h-bh,2,bh)}
var marks=(c.getAttribute('data-marks')||'').split(',').filter(Boolean);g.fillStyle='#e3b667';marks.forEach(function(m){g.fillRect(Number(m)*w,0,2,6)});
if(played>0){g.fillStyle='#f7fbff';g.fillRect(played*w,0,1.5,h)}}catch(e){}}
var canvases=[].slice.call(document.querySelectorAll('canvas[data-waveform-for]'));function drawAll(){canvases.forEach(draw)}
audios.forEach(function(a,i){a.volume=Number(a.getAttribute('data-volume')||1);var btn=document.querySelector('[data-play="'+a.id+'"]');var row=a.closest('li');
a.addEventListener('play',function(){current=i;btn.setAttribute('aria-label','Pause '+a.getAttribute('data-title'));btn.textContent='❚❚';row.classList.add('current');if(albumBtn)albumBtn.textContent='Pause album';status.textContent='Now playing: '+a.getAttribute('data-title');bar.hidden=false;document.getElementById('bar-title').textContent=a.getAttribute('data-title')});
a.addEventListener('pause',function(){btn.setAttribute('aria-label','Play '+a.getAttribute('data-title'));btn.textContent='▶';if(current===i&&!a.ended){if(albumBtn)albumBtn.textContent='Resume album';status.textContent='Paused: '+a.getAttribute('data-title');save()}});
a.addEventListener('timeupdate',function(){var c=document.querySelector('canvas[data-waveform-for="'+a.id+'"]');draw(c);document.getElementById('elapsed-'+i).textContent=fmt(a.currentTime);if(Date.now()-lastSave>2000){lastSave=Date.now();save()}});
a.addEventListener('ended',function(){row.classList.remove('current');if(auto&&auto.checked&&i+1<audios.length){playAt(i+1,true);return}if(albumBtn)albumBtn.textContent='Play album';if(i+1>=audios.length){status.textContent=audios.length>1?'Listen-through complete.':'';current=-1;try{localStorage.removeItem(key)}catch(e){}}else status.textContent='Track finished. Auto-play is off.'});
btn.addEventListener('click',function(){if(current===i&&!a.paused){request++;a.pause()}else playAt(i,false)})});
function playAt(i,restart){var r=++request;audios.forEach(function(o,j){if(j!==i){o.pause();if(o.currentTime)o.currentTime=0;o.closest('li').classList.remove('current')}});var a=audios[i];current=i;if(restart||a.ended)a.currentTime=0;
var p=a.play();if(p&&p.catch)p.catch(function(){if(r!==request)return;status.textContent='Could not play '+a.getAttribute('data-title')+'. '+(hosted?'This browser may not support the file, or the connection dropped. Press Play to retry, or try another browser.':'Check that the audio folder is included and your browser supports the file, then press Play to retry.');if(albumBtn)albumBtn.textContent='Retry playback'})}
if(albumBtn)albumBtn.addEventListener('click',function(){if(current>=0&&!audios[current].paused){request++;audios[current].pause();return}auto.checked=true;playAt(current<0?0:current,false)});
canvases.forEach(function(c){var a=document.getElementById(c.getAttribute('data-waveform-for'));function seek(e){var r=c.getBoundingClientRect();var f=Math.max(0,Math.min(1,(e.clientX-r.left)/r.width));if(a.duration)a.currentTime=f*a.duration;draw(c)}
c.addEventListener('pointerdown',function(e){seek(e);var i=audios.indexOf(a);if(current!==i||a.paused)playAt(i,false)});c.addEventListener('keydown',function(e){if(!a.duration)return;if(e.key==='ArrowLeft')a.currentTime=Math.max(0,a.currentTime-5);else if(e.key==='ArrowRight')a.currentTime=Math.min(a.duration,a.currentTime+5);else if(e.key==='Home')a.currentTime=0;else if(e.key==='End')a.currentTime=a.duration;else return;e.preventDefault();draw(c)})});
[].slice.call(document.querySelectorAll('.marks button')).forEach(function(b){b.addEventListener('click',function(){var a=document.getElementById(b.getAttribute('data-audio'));a.currentTime=Number(b.getAttribute('data-time'));playAt(audios.indexOf(a),false)})});
[].slice.call(document.querySelectorAll('button[data-alternate]')).forEach(function(b){var a=document.getElementById(b.getAttribute('data-alternate'));var c=document.querySelector('canvas[data-waveform-for="'+a.id+'"]');var label=b.textContent;var main={src:a.getAttribute('src'),w:c.getAttribute('data-waveform'),k:c.getAttribute('data-kind')};
b.addEventListener('click',function(){var on=b.getAttribute('aria-pressed')!=='true';var t=a.currentTime,playing=!a.paused;a.src=on?a.getAttribute('data-alt-src'):main.src;c.setAttribute('data-waveform',on?a.getAttribute('data-alt-waveform'):main.w);c.setAttribute('data-kind',on?a.getAttribute('data-alt-kind'):main.k);b.setAttribute('aria-pressed',on?'true':'false');b.textContent=on?'Back to final':label;
a.addEventListener('loadedmetadata',function once(){a.removeEventListener('loadedmetadata',once);a.currentTime=t;if(playing)a.play().catch(function(){})});a.load();draw(c)})});
document.addEventListener('keydown',function(e){if((e.key===' '||e.key==='k'||e.key==='K')&&!e.ctrlKey&&!e.altKey&&!e.metaKey){var el=document.activeElement;if(el&&/^(BUTTON|INPUT|TEXTAREA|SELECT|A)$/.test(el.tagName)||el&&el.isContentEditable)return;e.preventDefault();if(current>=0&&!audios[current].paused){request++;audios[current].pause()}else playAt(current<0?0:current,false)}});
document.getElementById('bar-toggle').addEventListener('click',function(){if(current>=0&&!audios[current].paused){request++;audios[current].pause()}else playAt(current<0?0:current,false)});
try{var saved=JSON.parse(localStorage.getItem(key)||'null');if(saved&&audios[saved.index]&&saved.time>5){var rb=document.createElement('button');rb.textContent='Resume '+audios[saved.index].getAttribute('data-title')+' at '+fmt(saved.time);rb.addEventListener('click',function(){var a=audios[saved.index];a.currentTime=saved.time;playAt(saved.index,false);rb.remove()});status.appendChild(rb)}}catch(e){}
window.addEventListener('resize',drawAll);drawAll()})();`;

export function buildListeningPage(release: Release, tracks: PortableTrack[], coverAddress: string | null): string {
  const name = release.name.trim() || newReleaseName;
  const artist = release.artist.trim();
  const notes = release.notes.trim();
  const kind = kindLabel(release, tracks);
  const hosted = tracks.some((t) => t.audioUrl);
  const total = tracks.reduce((s, t) => s + (Number.isFinite(t.durationSec) && t.durationSec > 0 ? t.durationSec : 0), 0);
  const count = `${tracks.length} ${tracks.length === 1 ? 'track' : 'tracks'}`;
  const facts = [count, total > 0 ? timeText(total) : '', yearOf(release.releaseDate)].filter(Boolean).join(' · ');
  const e = escapeHtml;
  const head: string[] = [
    '<!doctype html>', '<html lang="en">', '<head>', '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${e(artist ? `${name} · ${artist}` : name)}</title>`,
  ];
  if (hosted) {
    const description = `${kind}${artist ? ` by ${artist}` : ''} · ${count}`;
    head.push(
      '<meta property="og:type" content="music.album">',
      `<meta property="og:site_name" content="${productName}">`,
      `<meta property="og:title" content="${e(name)}">`,
      `<meta property="og:description" content="${e(description)}">`,
      '<meta name="twitter:card" content="summary">',
      `<meta name="twitter:title" content="${e(name)}">`,
      `<meta name="twitter:description" content="${e(description)}">`,
    );
    if (coverAddress && /^https?:\/\//i.test(coverAddress)) {
      head.push(
        `<meta property="og:image" content="${e(coverAddress)}">`,
        `<meta property="og:image:alt" content="${e(`${name} cover`)}">`,
        `<meta name="twitter:image" content="${e(coverAddress)}">`,
      );
    }
  }
  head.push(`<style>${styles}</style>`, '</head>');

  const cover = coverAddress
    ? `<img src="${e(coverAddress)}" alt="${e(`${name} cover`)}">`
    : `<div class="placeholder" role="img" aria-label="No cover art">${productName[0]}</div>`;
  const body: string[] = [`<body data-hosted="${hosted ? '1' : '0'}">`];
  if (coverAddress) body.push(`<div class="backdrop" style="background-image:url('${e(coverAddress)}')"></div>`);
  body.push('<main>', `<section class="hero">${cover}<div><div class="kind">${kind}</div><h1>${e(name)}</h1>`);
  if (artist) body.push(`<div class="artist">${e(artist)}</div>`);
  body.push(`<div class="facts">${e(facts)}</div></div></section>`);
  if (notes) body.push(`<p class="notes">${e(notes)}</p>`);
  if (tracks.length > 1) {
    body.push('<div class="album"><button id="play-album" type="button">Play album</button><label><input id="auto-play" type="checkbox" checked> Auto-play next track</label></div>');
  }
  body.push(`<p id="playback-status" role="status">${tracks.length > 1 ? 'Listen in track order.' : ''}</p>`, '<ol>');
  tracks.forEach((t, i) => {
    const id = `audio-${i}`;
    const wave = listeningWaveform(t);
    const length = Number.isFinite(t.durationSec) && t.durationSec > 0 ? t.durationSec : 0;
    const marks = (t.timedComments ?? []).filter((c) => c.text.trim() && Number.isFinite(c.timeSec) && c.timeSec >= 0).sort((a, b) => a.timeSec - b.timeSec);
    const markAttr = length > 0 && marks.length > 0 ? ` data-marks="${marks.map((m) => Math.min(1, m.timeSec / length).toFixed(4)).join(',')}"` : '';
    const title = e(t.title);
    let alt = '';
    let altAttrs = '';
    if (t.alternate) {
      const aw = listeningWaveform(t.alternate);
      alt = `<button type="button" data-alternate="${id}" aria-pressed="false" title="${e(`Switch to ${t.alternate.label} at the same moment`)}">${e(t.alternate.label)}</button>`;
      altAttrs = ` data-alt-src="${e(audioAddress(t.alternate))}" data-alt-waveform="${aw.data}" data-alt-kind="${aw.kind}"`;
    }
    body.push(
      `<li class="track"><button type="button" class="play" data-play="${id}" aria-label="Play ${title}">▶</button>`,
      `<span class="num">${String(i + 1).padStart(2, '0')}</span>`,
      `<div><div class="title">${title}</div>${t.credit ? `<div class="credit">${e(t.credit)}</div>` : ''}${t.notes ? `<div class="tnotes">${e(t.notes)}</div>` : ''}</div>`,
      `<div><div class="wave"><canvas data-waveform-for="${id}" data-waveform="${wave.data}" data-kind="${wave.kind}"${markAttr} role="slider" tabindex="0" aria-label="Seek ${title}" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"></canvas>`,
      `<span class="time"><span id="elapsed-${i}">0:00</span> / ${timeText(length)}</span></div>${alt}`,
    );
    if (marks.length > 0) {
      body.push(`<div class="marks" role="list" aria-label="Notes on ${title}">`);
      for (const m of marks) body.push(`<button type="button" role="listitem" data-audio="${id}" data-time="${m.timeSec}"><b>${timeText(m.timeSec)}</b> ${e(m.text.trim())}</button>`);
      body.push('</div>');
    }
    body.push(
      `<audio id="${id}" data-index="${i}" preload="metadata" data-volume="${volumeOf(t.volume)}" data-title="${title}"${altAttrs} src="${e(audioAddress(t))}"></audio></div></li>`,
    );
  });
  body.push('</ol>', `<footer>Made with <a href="${productSite}">${productName}</a></footer>`, '</main>');
  body.push(
    `<div id="bar" hidden><button id="bar-toggle" type="button" aria-label="Play">▶</button><span id="bar-title"></span><span>${e(artist || name)}</span></div>`,
  );
  body.push(`<script>${script.replace(/<\/script/gi, '<\\/script')}</script>`, '</body>', '</html>');
  return [...head, ...body].join('\n');
}
