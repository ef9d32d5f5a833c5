// File inputs of the app: a button that opens the browser's file chooser and
// sends the chosen file's bytes (Base64) to the app as a "file" event. Files
// larger than the socket takes are refused here with a note, not sent.
import { h } from '/vendor/preact.js';
import htm from '/vendor/htm.js';

const html = htm.bind(h);
// The app refuses messages over 256 KiB; Base64 makes 3 bytes into 4.
const kMaxFileBytes = 180 * 1024;

function toBase64(buffer) {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export function fileInputDrawers(send) {
  return {
    FileInputView(n) {
      const name = n.accessibilityLabel || n.title || 'Choose a file';
      return html`<label class="button file-input" data-vid=${n.vid} data-identifier=${n.identifier || null}>
        <span>${n.title || name}</span>
        <input type="file" accept=${n.accept || null} aria-label=${name} disabled=${n.enabled === false}
          onChange=${async (e) => {
            const file = e.currentTarget.files && e.currentTarget.files[0];
            e.currentTarget.value = '';
            if (!file) return;
            if (file.size > kMaxFileBytes) {
              alert(`${file.name} is too large (at most ${Math.floor(kMaxFileBytes / 1024)} KB).`);
              return;
            }
            send({ type: 'file', vid: n.vid, name: file.name, data: toBase64(await file.arrayBuffer()) });
          }} />
      </label>`;
    },
  };
}
