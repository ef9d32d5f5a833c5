// Files the app hands the person to keep. The app names a path of the page's
// own origin that answers once, and the page has the browser save what it
// answers, as a download, under the name the app gave.
const downloadPath = /^\/download\/[0-9a-f]{32}$/;

export function receiveDownloadMessage(message, token) {
  if (message.type !== 'download') return false;
  // Only a path of the app's downloads, never an address the message makes up.
  if (typeof message.path !== 'string' || !downloadPath.test(message.path)) return true;
  const link = document.createElement('a');
  link.href = `${message.path}?token=${encodeURIComponent(token)}`;
  link.download = typeof message.name === 'string' ? message.name : '';
  link.rel = 'noopener';
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  return true;
}
