// Plays the user's browser for one page of the provider: follows redirects,
// keeps cookies, fills the login form (user "pilot", the given password) and
// confirms logout, until the provider redirects to the app's scheme. Prints
// that URL, or "error <text>".
const [, , startURL, password = 'pilot-password'] = process.argv;
const jar = new Map();
const keep = (res) => {
  for (const c of res.headers.getSetCookie()) {
    const [pair] = c.split(';');
    const i = pair.indexOf('=');
    jar.set(pair.slice(0, i), pair.slice(i + 1));
  }
};
const cookie = () => [...jar].map(([k, v]) => `${k}=${v}`).join('; ');

async function go(url, init = {}) {
  for (let hops = 0; hops < 20; hops++) {
    if (!/^https?:/.test(url)) return url;
    const res = await fetch(url, { ...init, redirect: 'manual', headers: { ...(init.headers || {}), cookie: cookie() } });
    keep(res);
    if (res.status >= 300 && res.status < 400) {
      url = new URL(res.headers.get('location'), url).toString();
      init = {};
      continue;
    }
    const html = await res.text();
    const form = html.match(/<form[^>]*action="([^"]+)"[^>]*>([\s\S]*?)<\/form>/);
    if (!form) throw new Error(`no form at ${url} (${res.status}) ${html.slice(0, 300)}`);
    const fields = new URLSearchParams();
    for (const [tag] of form[2].matchAll(/<input[^>]*>/g)) {
      const name = tag.match(/name="([^"]+)"/);
      const value = tag.match(/value="([^"]*)"/);
      if (name) fields.set(name[1], value ? value[1] : '');
    }
    if (fields.has('login')) { fields.set('login', 'pilot'); fields.set('password', password); }
    if (fields.has('logout')) fields.set('logout', 'yes');
    const action = new URL(form[1].replace(/&amp;/g, '&'), url).toString();
    url = action;
    init = { method: 'POST', body: fields.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } };
  }
  throw new Error('too many hops');
}

go(startURL).then((u) => console.log(u)).catch((e) => console.log(`error ${e.message}`));
