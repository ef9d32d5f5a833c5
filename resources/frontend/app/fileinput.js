// File inputs of the app: a button that opens the browser's file chooser.
// An input that takes uploads sends the chosen file over HTTP to the app's
// "/upload" with the page's token, streamed, showing its progress, and then
// names the upload in a "fileUploaded" event; any other sends the file's
// bytes (Base64) in one "file" event, which the socket takes only for small
// files: larger ones are refused here with a note, not sent.
import htm from '/vendor/htm.js';
import {Component, h} from '/vendor/preact.js';

const html = htm.bind(h);
// The app refuses messages over 256 KiB; Base64 makes 3 bytes into 4.
const kMaxFileBytes = 180 * 1024;
const token = new URLSearchParams(location.search).get('token') || '';

function toBase64(buffer) {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function sizeText(bytes) {
    if (bytes >= 1024 * 1024 * 1024) return `${(bytes / (1024 * 1024 * 1024)).toFixed(1)} GB`;
    if (bytes >= 1024 * 1024) return `${Math.floor(bytes / (1024 * 1024))} MB`;
    return `${Math.floor(bytes / 1024)} KB`;
}

// Sends the file; `progress(sent, total)` as it goes. Answers the upload's id.
function upload(file, progress) {
    return new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        request.open('POST', `/upload?token=${encodeURIComponent(token)}`);
        request.setRequestHeader('Content-Type', 'application/octet-stream');
        request.upload.onprogress = (e) => progress(e.loaded, e.lengthComputable ? e.total : file.size);
        request.onload = () => {
            if (request.status !== 200) {
                reject(new Error(request.responseText.trim() || `the app answered ${request.status}`));
                return;
            }
            try {
                resolve(JSON.parse(request.responseText).upload);
            } catch {
                reject(new Error('the app gave no answer'));
            }
        };
        request.onerror = () => reject(new Error('the app cannot be reached'));
        request.send(file);
    });
}

// While a file is being sent: { name, sent, total } in its state.
class FileInput extends Component {
    render({n, send}, {sending}) {
        const name = n.accessibilityLabel || n.title || 'Choose a file';
        const limit = n.upload ? n.maxBytes || 0 : kMaxFileBytes;
        const onChange = async (e) => {
            const file = e.currentTarget.files && e.currentTarget.files[0];
            e.currentTarget.value = '';
            if (!file) return;
            if (limit && file.size > limit) {
                alert(`${file.name} is too large (at most ${sizeText(limit)}).`);
                return;
            }
            if (!n.upload) {
                send({type : 'file', vid : n.vid, name : file.name, data : toBase64(await file.arrayBuffer())});
                return;
            }
            this.setState({sending : {name : file.name, sent : 0, total : file.size}});
            try {
                const id =
                    await upload(file, (sent, total) => this.setState({sending : {name : file.name, sent, total}}));
                send({type : 'fileUploaded', vid : n.vid, name : file.name, upload : id});
            } catch (error) {
                alert(`${file.name} could not be sent: ${error.message}`);
            } finally {
                this.setState({sending : null});
            }
        };
        const percent = sending && sending.total ? Math.floor((sending.sent / sending.total) * 100) : 0;
        return html`<div class="file-input-box">
      <label class="button file-input" data-vid=${n.vid} data-identifier=${n.identifier || null}>
        <span>${n.title || name}</span>
        <input type="file" accept=${n.accept || null} aria-label=${name}
          disabled=${n.enabled === false || !!sending} onChange=${onChange} />
      </label>
      ${
            sending &&
            html`<div class="file-input-progress" data-identifier=${n.identifier ? `${n.identifier}.progress` : null}>
        <progress max="100" value=${percent} aria-label=${`Sending ${sending.name}`}></progress>
        <span>${percent}%</span>
      </div>`}
    </div>`;
    }
}

export function fileInputDrawers(send) {
    return {
        FileInputView(n) { return html`<${FileInput} n=${n} send=${send} />`; },
    };
}
