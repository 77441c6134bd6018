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

// The timed comments a listener sees: those with words and a place, in time order.
export function listeningMarks(t: Pick<PortableTrack, 'timedComments'>): { timeSec: number; text: string }[] {
  return (t.timedComments ?? [])
    .filter((c) => c.text.trim() && Number.isFinite(c.timeSec) && c.timeSec >= 0)
    .map((c) => ({ timeSec: c.timeSec, text: c.text.trim() }))
    .sort((a, b) => a.timeSec - b.timeSec);
}

const svg = (body: string, size = 18) => `<svg viewBox="0 0 24 24" width="${size}" height="${size}" aria-hidden="true" focusable="false">${body}</svg>`;
const speaker = '<path fill="currentColor" d="M3 9h4l5-4v14l-5-4H3z"/>';
const wave = (d: string) => `<path fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" d="${d}"/>`;
export const listeningIcons = {
  play: svg('<path fill="currentColor" d="M8 5v14l11-7z"/>'),
  pause: svg('<path fill="currentColor" d="M6.5 5h4v14h-4zM13.5 5h4v14h-4z"/>'),
  previous: svg('<path fill="currentColor" d="M6 5h2.2v14H6zM19 5v14L9 12z"/>'),
  next: svg('<path fill="currentColor" d="M15.8 5H18v14h-2.2zM5 5v14l10-7z"/>'),
  muted: svg(`${speaker}${wave('M15.5 9.5l5 5M20.5 9.5l-5 5')}`),
  half: svg(`${speaker}${wave('M15 9.2a4 4 0 010 5.6')}`),
  full: svg(`${speaker}${wave('M15 9.2a4 4 0 010 5.6')}${wave('M17.6 6.5a8 8 0 010 11')}`),
  view: svg('<path fill="currentColor" d="M4 4h6v2H6v4H4zM20 4v6h-2V6h-4V4zM4 20v-6h2v4h4v2zM20 20h-6v-2h4v-4h2z"/>'),
  close: svg('<path fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" d="M6 6l12 12M18 6L6 18"/>', 22),
};

const styles = `:root{color-scheme:dark;--signal:#8578ff;--signal-deep:#6557d9;--moment:#e3b667;--paper:#d1e4fa;--muted:#a6b3c7;--faint:#9da7ba;--strong:#f7fbff;--unplayed:rgba(222,231,238,.58)}
*{box-sizing:border-box}body{margin:0;min-height:100vh;background:linear-gradient(180deg,#05060f,#0b1020);color:var(--paper);font-family:"IBM Plex Sans",system-ui,-apple-system,"Segoe UI",sans-serif}
.mono,.facts,.num,.time,.credit,.bar-time{font-family:"IBM Plex Mono",ui-monospace,SFMono-Regular,Menlo,monospace}
.backdrop{position:fixed;inset:0;background-size:cover;background-position:center;filter:blur(80px);opacity:.32;pointer-events:none}
main{position:relative;max-width:1000px;margin:0 auto;padding:32px 20px calc(48px + var(--bar-room,0px))}
.hero{display:grid;grid-template-columns:220px 1fr;gap:28px;align-items:end;background:rgba(11,16,32,.55);border:1px solid #1d2545;border-radius:16px;padding:20px}
.hero img,.hero .placeholder{width:220px;height:220px;border-radius:10px;object-fit:cover;box-shadow:0 12px 40px rgba(0,0,0,.45)}
.placeholder{display:grid;place-items:center;background:#141a30;font-size:72px;color:var(--signal);font-weight:700}
.kind{color:var(--muted);text-transform:uppercase;letter-spacing:.12em;font-size:12px}h1{margin:6px 0;color:var(--strong);font-size:40px;line-height:1.1;overflow-wrap:anywhere}
.artist{font-size:18px}.facts{color:var(--faint);font-size:13px;margin-top:8px}
.notes{white-space:pre-wrap;color:var(--muted);margin:24px 0}
.album{display:flex;gap:16px;align-items:center;flex-wrap:wrap;margin:20px 0}
button{font:inherit;color:inherit;background:#1a2140;border:1px solid #2c3560;border-radius:999px;padding:8px 16px;cursor:pointer}
button:hover{border-color:var(--signal)}button:disabled{opacity:.4;cursor:default;border-color:#2c3560}
button svg{display:block}
button:focus-visible,canvas:focus-visible,input:focus-visible,a:focus-visible{outline:2px solid var(--signal);outline-offset:2px}
#play-album{background:var(--signal-deep);border-color:var(--signal);color:var(--strong)}
#playback-status{min-height:1.4em;color:var(--muted)}#playback-status button{margin-left:12px;padding:4px 12px}
ol.tracks{list-style:none;padding:0;margin:0}
li.track{display:grid;grid-template-columns:40px 30px minmax(150px,.55fr) minmax(300px,1.45fr);gap:12px;align-items:center;min-height:104px;padding:12px 8px;border-bottom:1px solid #1d2545;border-radius:8px}
li.current{background:rgba(133,120,255,.08)}
.play{width:40px;height:40px;padding:0;display:grid;place-items:center}.num{color:var(--faint)}
li.current .play{background:var(--signal-deep);border-color:var(--signal);color:var(--strong)}
.info{min-width:0}.title{color:var(--strong);overflow-wrap:anywhere}.credit{font-size:11px;color:var(--faint)}.tnotes{color:var(--muted);font-size:13px;white-space:pre-line;display:-webkit-box;-webkit-line-clamp:3;-webkit-box-orient:vertical;overflow:hidden}
.wave{display:grid;grid-template-columns:minmax(0,1fr) 52px;gap:8px;align-items:center}canvas{width:100%;height:72px;display:block;cursor:pointer;touch-action:none}
.time{display:grid;justify-items:end;font-size:12px;line-height:1.5;color:var(--faint);white-space:nowrap}.time span:first-child{color:var(--paper)}
.ab{margin-top:6px;padding:4px 12px;font-size:13px}.ab[aria-pressed="true"]{background:var(--signal-deep);border-color:var(--signal)}
.marks{display:flex;flex-wrap:wrap;gap:4px;margin-top:6px}.marks button{border-radius:6px;padding:2px 8px;font-size:12px;text-align:left}.marks b{color:var(--moment);font-family:"IBM Plex Mono",ui-monospace,monospace}
footer{margin-top:40px;color:var(--faint)}footer a{color:var(--signal)}
#bar{position:fixed;left:50%;bottom:16px;transform:translateX(-50%);width:calc(100% - 32px);max-width:960px;display:grid;grid-template-columns:48px auto minmax(0,1fr) minmax(220px,1.6fr) auto auto;grid-template-areas:"cover controls what seek volume view";gap:12px;align-items:center;background:#111733;border:1px solid #2c3560;border-radius:14px;padding:10px 14px;box-shadow:0 12px 36px rgba(0,0,0,.45);animation:arrive .32s ease-out;z-index:10}
#bar[hidden]{display:none}@keyframes arrive{from{transform:translate(-50%,20px);opacity:0}}
.bar-cover{grid-area:cover}.bar-cover img,.bar-cover .placeholder{width:48px;height:48px;border-radius:6px;object-fit:cover;font-size:22px}
.bar-controls{grid-area:controls;display:flex;gap:6px;align-items:center}.bar-controls button,#volume-button,#open-view{width:36px;height:36px;padding:0;display:grid;place-items:center}
#bar-toggle{width:42px;height:42px;background:var(--signal-deep);border-color:var(--signal);color:var(--strong)}
.bar-what{grid-area:what;min-width:0}.bar-what div{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}#bar-title{color:var(--strong)}.bar-artist{color:var(--muted);font-size:13px}
.bar-seek{grid-area:seek;display:grid;grid-template-columns:auto minmax(0,1fr) auto;gap:8px;align-items:center}.bar-time{font-size:12px;color:var(--faint);white-space:nowrap;min-width:3.2em;text-align:center}
input[type=range]{accent-color:var(--signal);width:100%;margin:0}
.bar-volume{grid-area:volume;position:relative}#volume-pop{position:absolute;bottom:calc(100% + 10px);right:-8px;background:#111733;border:1px solid #2c3560;border-radius:10px;padding:12px 14px;width:160px;box-shadow:0 8px 24px rgba(0,0,0,.4)}#volume-pop[hidden]{display:none}
#volume-button.text{width:auto;padding:0 12px}
#open-view{grid-area:view}
#view{position:fixed;inset:0;z-index:20;overflow:auto;background:rgba(5,6,15,.97);display:grid;place-items:center;padding:32px 20px}#view[hidden]{display:none}
.view-inner{display:grid;justify-items:center;gap:10px;width:min(900px,100%);text-align:center}
.view-cover img,.view-cover .placeholder{width:min(56vh,76vw);height:min(56vh,76vw);border-radius:14px;object-fit:cover;box-shadow:0 20px 60px rgba(0,0,0,.55);font-size:min(20vh,28vw)}
#close-view{position:fixed;top:16px;right:16px;width:44px;height:44px;padding:0;display:grid;place-items:center}
.view-kind{color:var(--muted);text-transform:uppercase;letter-spacing:.12em;font-size:12px}#view-title{margin:0;color:var(--strong);font-size:28px}.view-artist{color:var(--paper)}
#view-wave{height:96px;width:100%}.view-time{font-family:"IBM Plex Mono",ui-monospace,monospace;color:var(--faint);font-size:13px}
@media (prefers-reduced-motion:reduce){#bar{animation:none}}
@media (max-width:620px){.hero{grid-template-columns:1fr}h1{font-size:30px}li.track{grid-template-columns:40px 30px minmax(0,1fr)}.wavecol{grid-column:1/-1}
#bar{grid-template-columns:40px auto minmax(0,1fr) auto auto;grid-template-areas:"cover controls what volume view" "seek seek seek seek seek";gap:8px 10px;padding:8px 10px}.bar-cover img,.bar-cover .placeholder{width:40px;height:40px}}`;

// The player. Plain ES5 so that any browser that can play the audio runs it;
// every decoration is guarded, playback never waits on one.
const script = `(function(){
var ICON=${JSON.stringify(listeningIcons)};
function $(id){return document.getElementById(id)}
var audios=[].slice.call(document.querySelectorAll('audio[data-index]'));var n=audios.length;
var status=$('playback-status'),albumBtn=$('play-album'),auto=$('auto-play'),bar=$('bar'),view=$('view');
var body=document.body,hosted=body.getAttribute('data-hosted')==='1',artist=body.getAttribute('data-artist')||'',album=body.getAttribute('data-album')||'',cover=body.getAttribute('data-cover')||'';
var current=-1,request=0,lastSave=0,handed=-1,master=1,frame=0,scrubbing=false;var key='tarrow-share:'+location.pathname;
function fmt(s){if(!isFinite(s)||s<=0)return'0:00';s=Math.round(s);var h=Math.floor(s/3600),m=Math.floor(s%3600/60),x=String(s%60);if(x.length<2)x='0'+x;if(!h)return m+':'+x;m=String(m);if(m.length<2)m='0'+m;return h+':'+m+':'+x}
function title(i){return audios[i].getAttribute('data-title')}
function row(i){return audios[i].parentNode.parentNode}
function canvasOf(i){return document.querySelector('canvas[data-waveform-for="audio-'+i+'"]')}
function buttonOf(i){return document.querySelector('[data-play="audio-'+i+'"]')}
function known(a){return a.duration>0&&isFinite(a.duration)}
function save(){try{if(current>=0)localStorage.setItem(key,JSON.stringify({index:current,time:audios[current].currentTime}))}catch(e){}}
function forget(){try{localStorage.removeItem(key)}catch(e){}}
function say(t){status.textContent=t}
function setAlbum(t){if(albumBtn)albumBtn.textContent=t}
var cache={};function decode(t){if(cache[t])return cache[t];var b;try{b=atob(t)}catch(e){b=''}var out=[];for(var i=0;i+1<b.length;i+=2)out.push([b.charCodeAt(i)/255,b.charCodeAt(i+1)/255]);return cache[t]=out}
function draw(c,a){if(!c)return;try{var ratio=Math.min(3,window.devicePixelRatio||1);var w=c.clientWidth,h=c.clientHeight;if(!w||!h)return;c.width=Math.round(w*ratio);c.height=Math.round(h*ratio);var g=c.getContext&&c.getContext('2d');if(!g)return;g.setTransform(ratio,0,0,ratio,0,0);g.clearRect(0,0,w,h);
var pts=decode(c.getAttribute('data-waveform')||''),peakRms=c.getAttribute('data-kind')==='peak-rms',cols=Math.floor(w/3),played=a&&known(a)?Math.min(1,a.currentTime/a.duration):0,P=pts.length,round=typeof g.roundRect==='function';
for(var k=0;k<cols&&P;k++){var f=Math.floor(k*P/cols),t=Math.max(f+1,Math.ceil((k+1)*P/cols)),pk=0,sq=0,m=0;for(var i=f;i<t&&i<P;i++){pk=Math.max(pk,pts[i][0]);sq+=pts[i][1]*pts[i][1];m++}
pk=Math.min(1,pk);var rms=Math.min(pk,Math.sqrt(sq/Math.max(1,m)));var frac=peakRms?(rms<=0?0:Math.max(0,Math.min(1,1-20*Math.log10(rms)/-42))):pk;var bh=Math.max(2,frac*(h-5));
g.fillStyle=(k+.5)/cols<played?'#8578ff':'rgba(222,231,238,.58)';if(round){g.beginPath();g.roundRect(k*3,h-bh,2,bh,[1,1,0,0]);g.fill()}else g.fillRect(k*3,h-bh,2,bh)}
var marks=(c.getAttribute('data-marks')||'').split(',');g.fillStyle='#e3b667';for(var j=0;j<marks.length;j++){if(marks[j]!=='')g.fillRect(Math.min(w-2,Number(marks[j])*w),0,2,6)}
if(played>0){g.fillStyle='#f7fbff';g.fillRect(Math.min(w-1.5,played*w),0,1.5,h)}
c.setAttribute('aria-valuenow',String(Math.round(played*100)));if(a)c.setAttribute('aria-valuetext',fmt(a.currentTime)+' of '+fmt(known(a)?a.duration:Number(a.getAttribute('data-length'))))}catch(e){}}
function drawAll(){audios.forEach(function(a,i){draw(canvasOf(i),a)});if(viewOpen())drawView();room()}
var settable=false;try{var probe=document.createElement('audio');probe.volume=.5;settable=Math.abs(probe.volume-.5)<.01}catch(e){}
function ownVolume(a){var v=Number(a.getAttribute('data-volume'));return isFinite(v)?Math.max(0,Math.min(1,v)):1}
function applyVolume(){audios.forEach(function(a){try{a.volume=ownVolume(a)*master}catch(e){}})}
applyVolume();
function room(){try{document.documentElement.style.setProperty('--bar-room',bar.hidden?'0px':(bar.offsetHeight+16)+'px')}catch(e){}}
function setIcon(b,name){if(b)b.innerHTML=ICON[name]}
function media(i){var ms=navigator.mediaSession;if(!ms||typeof MediaMetadata==='undefined')return;try{ms.metadata=new MediaMetadata({title:title(i),artist:artist,album:album,artwork:cover?[{src:cover,sizes:'512x512'}]:[]})}catch(e){}}
function mediaState(s){try{if(navigator.mediaSession)navigator.mediaSession.playbackState=s}catch(e){}}
function mediaPosition(a){try{var ms=navigator.mediaSession;if(ms&&ms.setPositionState&&known(a))ms.setPositionState({duration:a.duration,position:Math.min(a.currentTime,a.duration),playbackRate:a.playbackRate||1})}catch(e){}}
function neighbours(){var p=$('bar-previous'),x=$('bar-next');if(p)p.disabled=current<=0;if(x)x.disabled=current<0||current>=n-1}
function showBar(i){var a=audios[i];$('bar-title').textContent=title(i);$('view-title').textContent=title(i);$('bar-length').textContent=fmt(known(a)?a.duration:Number(a.getAttribute('data-length')));neighbours();if(bar.hidden){bar.hidden=false;room()}}
function failed(i){say('Could not play '+title(i)+'. '+(hosted?'This browser may not support the file, or the connection dropped. Press Play to retry, or try another browser.':'Check that the audio folder is included and your browser supports the file, then press Play to retry.'));setAlbum('Retry playback')}
function playAt(i,restart,handing){var r=++request;if(!handing)handed=-1;current=i;audios.forEach(function(o,j){if(j===i)return;if(!o.paused)o.pause();if(o.currentTime){try{o.currentTime=0}catch(e){}}row(j).className='track';draw(canvasOf(j),o)});
var a=audios[i];row(i).className='track current';if(restart||a.ended){try{a.currentTime=0}catch(e){}}showBar(i);var p;try{p=a.play()}catch(e){if(r===request)failed(i);return}if(p&&p.catch)p.catch(function(){if(r===request)failed(i)})}
function pause(){request++;if(current>=0)audios[current].pause()}
function playing(){return current>=0&&!audios[current].paused}
function toggle(){if(playing())pause();else playAt(current<0?0:current,false)}
function seekTime(i,sec){var a=audios[i];function go(){try{a.currentTime=Math.max(0,Math.min(a.duration,sec))}catch(e){}progress(i)}if(known(a))go();else{a.addEventListener('loadedmetadata',function once(){a.removeEventListener('loadedmetadata',once);go()});if(a.networkState===0||a.networkState===3)a.load()}}
function seekFraction(i,f){f=Math.max(0,Math.min(1,f));var a=audios[i];if(known(a))seekTime(i,f*a.duration);else seekTime(i,f*Number(a.getAttribute('data-length')||0))}
function nearEnd(){if(current<0)return;var a=audios[current];if(!known(a))return;var left=a.duration-a.currentTime,next=current+1<n?audios[current+1]:null;
if(next&&left<=12&&!a.paused&&next.getAttribute('preload')!=='auto'){next.setAttribute('preload','auto');if(next.networkState===0||next.readyState===0){try{next.load()}catch(e){}}}
if(next&&auto&&auto.checked&&!a.paused&&left<=.06&&handed!==current){var from=current;playAt(from+1,true,true);handed=from;return}
if(left<=1.5&&!a.paused&&!frame)frame=requestAnimationFrame(function loop(){frame=0;nearEnd()})}
function progress(i){var a=audios[i];draw(canvasOf(i),a);var e=$('elapsed-'+i);if(e)e.textContent=fmt(a.currentTime);if(i!==current)return;
$('bar-elapsed').textContent=fmt(a.currentTime);if(known(a)){$('bar-length').textContent=fmt(a.duration);if(!scrubbing)$('bar-seek').value=String(Math.round(a.currentTime/a.duration*1000))}
if(viewOpen())drawView();mediaPosition(a);if(!a.paused&&Date.now()-lastSave>2000){lastSave=Date.now();save()}nearEnd()}
audios.forEach(function(a,i){var btn=buttonOf(i);
a.addEventListener('play',function(){if(i!==current)return;setIcon(btn,'pause');btn.setAttribute('aria-label','Pause '+title(i));row(i).className='track current';setAlbum('Pause album');say('Now playing: '+title(i));showBar(i);var t=$('bar-toggle');setIcon(t,'pause');t.setAttribute('aria-label','Pause');media(i);mediaState('playing')});
a.addEventListener('pause',function(){setIcon(btn,'play');btn.setAttribute('aria-label','Play '+title(i));if(current!==i)return;var t=$('bar-toggle');setIcon(t,'play');t.setAttribute('aria-label','Play');mediaState('paused');if(a.ended)return;setAlbum('Resume album');say('Paused: '+title(i));save()});
a.addEventListener('timeupdate',function(){progress(i)});a.addEventListener('seeked',function(){progress(i)});
a.addEventListener('loadedmetadata',function(){var l=$('length-'+i);if(l&&known(a))l.textContent=fmt(a.duration);progress(i)});
a.addEventListener('ended',function(){if(i!==current)return;if(auto&&auto.checked&&i+1<n){playAt(i+1,true);return}setAlbum('Play album');if(i+1>=n){say(n>1?'Listen-through complete.':'');row(i).className='track';current=-1;neighbours();forget()}else say('Track finished. Auto-play is off.')});
btn.addEventListener('click',function(){if(current===i&&!a.paused)pause();else playAt(i,false)})});
if(albumBtn)albumBtn.addEventListener('click',function(){if(playing()){pause();return}if(auto)auto.checked=true;playAt(current<0?0:current,false)});
function scrub(c,index){var held=false;function at(e){var r=c.getBoundingClientRect();return r.width>0?(e.clientX-r.left)/r.width:0}
c.addEventListener('pointerdown',function(e){var i=index();if(i<0)return;held=true;try{c.setPointerCapture(e.pointerId)}catch(x){}var other=current>=0&&current!==i&&!audios[current].paused;if(current<0)current=i;seekFraction(i,at(e));if(other)playAt(i,false);e.preventDefault()});
c.addEventListener('pointermove',function(e){if(held&&index()>=0)seekFraction(index(),at(e))});
function up(){held=false}c.addEventListener('pointerup',up);c.addEventListener('pointercancel',up);
c.addEventListener('keydown',function(e){var i=index();if(i<0)return;var a=audios[i];if(e.key==='ArrowLeft')seekTime(i,a.currentTime-5);else if(e.key==='ArrowRight')seekTime(i,a.currentTime+5);else if(e.key==='Home')seekTime(i,0);else if(e.key==='End')seekTime(i,known(a)?a.duration:Number(a.getAttribute('data-length')));else return;e.preventDefault()})}
audios.forEach(function(a,i){var c=canvasOf(i);if(c)scrub(c,function(){return i})});
[].slice.call(document.querySelectorAll('.marks button')).forEach(function(b){b.addEventListener('click',function(){var i=audios.indexOf($(b.getAttribute('data-audio')));if(i<0)return;seekTime(i,Number(b.getAttribute('data-time')));playAt(i,false)})});
[].slice.call(document.querySelectorAll('button[data-alternate]')).forEach(function(b){var a=$(b.getAttribute('data-alternate'));var i=audios.indexOf(a);var c=canvasOf(i);var label=b.textContent;var main={src:a.getAttribute('src'),w:c.getAttribute('data-waveform'),k:c.getAttribute('data-kind')};
b.addEventListener('click',function(){var on=b.getAttribute('aria-pressed')!=='true';var t=a.currentTime,was=!a.paused;a.src=on?a.getAttribute('data-alt-src'):main.src;c.setAttribute('data-waveform',on?a.getAttribute('data-alt-waveform'):main.w);c.setAttribute('data-kind',on?a.getAttribute('data-alt-kind'):main.k);b.setAttribute('aria-pressed',on?'true':'false');b.textContent=on?'Back to final':label;
a.addEventListener('loadedmetadata',function once(){a.removeEventListener('loadedmetadata',once);try{a.currentTime=t}catch(e){}if(was){var p=a.play();if(p&&p.catch)p.catch(function(){})}});a.load();draw(c,a)})});
function typing(el){return el&&(/^(BUTTON|INPUT|TEXTAREA|SELECT|A)$/.test(el.tagName)||el.isContentEditable)}
var pop=$('volume-pop'),vb=$('volume-button'),range=$('volume');
function volumeIcon(){setIcon(vb,master===0?'muted':master<.5?'half':'full')}
function closePop(back){if(pop.hidden)return;pop.hidden=true;vb.setAttribute('aria-expanded','false');if(back)vb.focus()}
if(settable){vb.addEventListener('click',function(){var open=pop.hidden;pop.hidden=!open;vb.setAttribute('aria-expanded',open?'true':'false');if(open)range.focus()});
range.addEventListener('input',function(){master=Math.max(0,Math.min(1,Number(range.value)/100));applyVolume();volumeIcon()});
document.addEventListener('pointerdown',function(e){if(!pop.hidden&&!pop.contains(e.target)&&!vb.contains(e.target))closePop(false)});volumeIcon()}
else{var muted=false;vb.removeAttribute('aria-expanded');vb.removeAttribute('aria-controls');vb.className='text';vb.textContent='Mute';vb.setAttribute('aria-label','Mute');pop.parentNode.removeChild(pop);pop={hidden:true,contains:function(){return false}};
vb.addEventListener('click',function(){muted=!muted;audios.forEach(function(a){a.muted=muted});vb.textContent=muted?'Unmute':'Mute';vb.setAttribute('aria-label',muted?'Unmute':'Mute')})}
$('bar-toggle').addEventListener('click',toggle);
if($('bar-previous'))$('bar-previous').addEventListener('click',function(){if(current>0)playAt(current-1,true)});
if($('bar-next'))$('bar-next').addEventListener('click',function(){if(current>=0&&current<n-1)playAt(current+1,true)});
var seekRange=$('bar-seek');function endScrub(){scrubbing=false}
seekRange.addEventListener('pointerdown',function(){scrubbing=true});seekRange.addEventListener('pointerup',endScrub);seekRange.addEventListener('change',endScrub);seekRange.addEventListener('blur',endScrub);
seekRange.addEventListener('input',function(){if(current<0)return;scrubbing=true;seekFraction(current,Number(seekRange.value)/1000)});
var vc=$('view-wave');function viewOpen(){return !view.hidden}
function drawView(){if(current<0)return;var c=canvasOf(current);vc.setAttribute('data-waveform',c.getAttribute('data-waveform')||'');vc.setAttribute('data-kind',c.getAttribute('data-kind')||'');vc.setAttribute('data-marks',c.getAttribute('data-marks')||'');var a=audios[current];draw(vc,a);$('view-elapsed').textContent=fmt(a.currentTime);$('view-length').textContent=fmt(known(a)?a.duration:Number(a.getAttribute('data-length')))}
scrub(vc,function(){return current});
$('open-view').addEventListener('click',function(){if(current<0)return;view.hidden=false;drawView();$('close-view').focus()});
function closeView(){if(view.hidden)return;view.hidden=true;$('open-view').focus()}
$('close-view').addEventListener('click',closeView);
document.addEventListener('keydown',function(e){if(e.key==='Escape'){if(!pop.hidden){closePop(true);e.preventDefault()}else if(viewOpen()){closeView();e.preventDefault()}return}
if((e.key===' '||e.key==='k'||e.key==='K')&&!e.ctrlKey&&!e.altKey&&!e.metaKey){if(typing(document.activeElement))return;e.preventDefault();toggle()}});
try{var ms=navigator.mediaSession;if(ms){var on=function(name,fn){try{ms.setActionHandler(name,fn)}catch(e){}};
on('play',function(){if(!playing())toggle()});on('pause',function(){if(playing())pause()});
on('seekto',function(d){if(current>=0&&d&&isFinite(d.seekTime))seekTime(current,d.seekTime)});
on('seekbackward',function(d){if(current>=0)seekTime(current,audios[current].currentTime-(d&&d.seekOffset||10))});
on('seekforward',function(d){if(current>=0)seekTime(current,audios[current].currentTime+(d&&d.seekOffset||10))});
if(n>1){on('previoustrack',function(){if(current>0)playAt(current-1,true)});on('nexttrack',function(){if(current>=0&&current<n-1)playAt(current+1,true)})}}}catch(e){}
try{var saved=JSON.parse(localStorage.getItem(key)||'null');if(saved&&audios[saved.index]&&saved.time>5){var rb=document.createElement('button');rb.type='button';rb.textContent='Resume '+title(saved.index)+' at '+fmt(saved.time);rb.addEventListener('click',function(){seekTime(saved.index,saved.time);playAt(saved.index,false);if(rb.parentNode)rb.parentNode.removeChild(rb)});status.appendChild(rb)}}catch(e){}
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
  const multi = tracks.length > 1;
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

  const coverOf = (alt: boolean) =>
    coverAddress
      ? `<img src="${e(coverAddress)}" alt="${alt ? e(`${name} cover`) : ''}">`
      : `<div class="placeholder"${alt ? ' role="img" aria-label="No cover art"' : ' aria-hidden="true"'}>${productName[0]}</div>`;
  const body: string[] = [
    `<body data-hosted="${hosted ? '1' : '0'}" data-artist="${e(artist)}" data-album="${e(name)}" data-cover="${coverAddress ? e(coverAddress) : ''}">`,
  ];
  if (coverAddress) body.push(`<div class="backdrop" style="background-image:url('${e(coverAddress)}')"></div>`);
  body.push('<main>', `<section class="hero">${coverOf(true)}<div><div class="kind">${kind}</div><h1>${e(name)}</h1>`);
  if (artist) body.push(`<div class="artist">${e(artist)}</div>`);
  body.push(`<div class="facts">${e(facts)}</div></div></section>`);
  if (notes) body.push(`<p class="notes">${e(notes)}</p>`);
  if (multi) {
    body.push('<div class="album"><button id="play-album" type="button">Play album</button><label><input id="auto-play" type="checkbox" checked> Auto-play next track</label></div>');
  }
  body.push(`<p id="playback-status" role="status">${multi ? 'Listen in track order.' : ''}</p>`, '<ol class="tracks">');
  tracks.forEach((t, i) => {
    const id = `audio-${i}`;
    const wave = listeningWaveform(t);
    const length = Number.isFinite(t.durationSec) && t.durationSec > 0 ? t.durationSec : 0;
    const marks = listeningMarks(t);
    const markAttr = length > 0 && marks.length > 0 ? ` data-marks="${marks.map((m) => Math.min(1, m.timeSec / length).toFixed(4)).join(',')}"` : '';
    const title = e(t.title);
    const trackNotes = t.notes?.trim() ?? '';
    let alt = '';
    let altAttrs = '';
    if (t.alternate) {
      const aw = listeningWaveform(t.alternate);
      alt = `<button type="button" class="ab" data-alternate="${id}" aria-pressed="false" title="${e(`Switch to ${t.alternate.label} at the same moment`)}">${e(t.alternate.label)}</button>`;
      altAttrs = ` data-alt-src="${e(audioAddress(t.alternate))}" data-alt-waveform="${aw.data}" data-alt-kind="${aw.kind}"`;
    }
    body.push(
      `<li class="track"><button type="button" class="play" data-play="${id}" aria-label="Play ${title}">${listeningIcons.play}</button>`,
      `<span class="num">${String(i + 1).padStart(2, '0')}</span>`,
      `<div class="info"><div class="title">${title}</div>${t.credit ? `<div class="credit">${e(t.credit)}</div>` : ''}${trackNotes ? `<div class="tnotes">${e(trackNotes)}</div>` : ''}</div>`,
      `<div class="wavecol"><div class="wave"><canvas data-waveform-for="${id}" data-waveform="${wave.data}" data-kind="${wave.kind}"${markAttr} role="slider" tabindex="0" aria-label="Seek ${title}" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"></canvas>`,
      `<span class="time"><span id="elapsed-${i}">0:00</span><span id="length-${i}">${timeText(length)}</span></span></div>${alt}`,
    );
    if (marks.length > 0) {
      body.push(`<div class="marks" role="list" aria-label="Notes on ${title}">`);
      for (const m of marks) body.push(`<button type="button" role="listitem" data-audio="${id}" data-time="${m.timeSec}"><b>${timeText(m.timeSec)}</b> ${e(m.text)}</button>`);
      body.push('</div>');
    }
    body.push(
      `<audio id="${id}" data-index="${i}" preload="metadata" data-volume="${volumeOf(t.volume)}" data-length="${length}" data-title="${title}"${altAttrs} src="${e(audioAddress(t))}"></audio></div></li>`,
    );
  });
  body.push('</ol>', `<footer>Made with <a href="${productSite}">${productName}</a></footer>`, '</main>');
  const skip = (which: 'previous' | 'next') =>
    multi ? `<button id="bar-${which}" type="button" aria-label="${which === 'previous' ? 'Previous track' : 'Next track'}">${listeningIcons[which]}</button>` : '';
  body.push(
    '<div id="bar" role="region" aria-label="Now playing" hidden>',
    `<div class="bar-cover">${coverOf(false)}</div>`,
    `<div class="bar-controls">${skip('previous')}<button id="bar-toggle" type="button" aria-label="Play">${listeningIcons.play}</button>${skip('next')}</div>`,
    `<div class="bar-what"><div id="bar-title"></div><div class="bar-artist">${e(artist || name)}</div></div>`,
    '<div class="bar-seek"><span id="bar-elapsed" class="bar-time">0:00</span><input id="bar-seek" type="range" min="0" max="1000" step="1" value="0" aria-label="Seek"><span id="bar-length" class="bar-time">0:00</span></div>',
    `<div class="bar-volume"><button id="volume-button" type="button" aria-label="Volume" aria-expanded="false" aria-controls="volume-pop">${listeningIcons.full}</button><div id="volume-pop" hidden><input id="volume" type="range" min="0" max="100" step="1" value="100" aria-label="Volume"></div></div>`,
    `<button id="open-view" type="button" aria-label="Open listening view" title="Listening view">${listeningIcons.view}</button>`,
    '</div>',
    '<div id="view" role="dialog" aria-modal="true" aria-label="Listening view" hidden>',
    `<button id="close-view" type="button" aria-label="Close listening view">${listeningIcons.close}</button>`,
    `<div class="view-inner"><div class="view-cover">${coverOf(false)}</div><div class="view-kind">${kind} · ${e(name)}</div><h2 id="view-title"></h2>`,
    artist ? `<div class="view-artist">${e(artist)}</div>` : '',
    '<canvas id="view-wave" role="slider" tabindex="0" aria-label="Seek" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"></canvas>',
    '<div class="view-time"><span id="view-elapsed">0:00</span> / <span id="view-length">0:00</span></div></div>',
    '</div>',
  );
  body.push(`<script>${script.replace(/<\/script/gi, '<\\/script')}</script>`, '</body>', '</html>');
  return [...head, ...body].filter(Boolean).join('\n');
}
