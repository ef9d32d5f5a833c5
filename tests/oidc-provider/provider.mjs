// An OpenID provider on loopback for the sign-in integration tests: one
// public test client, one test user (any password but "wrong" signs in as
// "pilot"), short token lifetimes. Prints "listening <port>" when ready.
import http from 'node:http';
import Provider from 'oidc-provider';

const accessTTL = Number(process.env.ACCESS_TOKEN_TTL || 3700);
const prefix = '/protocol/openid-connect';
const resource = 'https://crew.example.test';

const server = http.createServer();
server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  const issuer = `http://127.0.0.1:${port}`;
  const provider = new Provider(issuer, {
    clients: [{
      client_id: 'crew-app',
      token_endpoint_auth_method: 'none',
      application_type: 'native',
      redirect_uris: ['corvane://keycloak'],
      post_logout_redirect_uris: ['corvane://keycloak'],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
    }],
    routes: {
      authorization: `${prefix}/auth`,
      token: `${prefix}/token`,
      end_session: `${prefix}/logout`,
      userinfo: `${prefix}/userinfo`,
      jwks: `${prefix}/certs`,
    },
    pkce: { required: () => true },
    scopes: ['openid', 'profile', 'email', 'offline_access'],
    claims: { openid: ['sub'], profile: ['name'], email: ['email'] },
    ttl: { AccessToken: accessTTL, IdToken: 3600, RefreshToken: 86400, Session: 86400, Interaction: 600, Grant: 86400 },
    features: {
      devInteractions: { enabled: true },
      rpInitiatedLogout: { enabled: true },
      // Access tokens as JWTs for the content server, so the app can read their "exp".
      resourceIndicators: {
        enabled: true,
        defaultResource: () => resource,
        useGrantedResource: () => true,
        getResourceServerInfo: () => ({ scope: 'crew', accessTokenFormat: 'jwt', accessTokenTTL: accessTTL }),
      },
    },
    issueRefreshToken: async () => true,
    rotateRefreshToken: true,
    findAccount: async (ctx, id) => ({ accountId: id, claims: async () => ({ sub: id, name: 'Test Pilot', email: 'pilot@example.test' }) }),
    loadExistingGrant: async (ctx) => {
      // The test user has agreed to everything the test client asks for.
      const grant = new provider.Grant({ clientId: ctx.oidc.client.clientId, accountId: ctx.oidc.session.accountId });
      grant.addOIDCScope('openid profile email offline_access');
      grant.addResourceScope(resource, 'crew');
      await grant.save();
      return grant;
    },
  });
  provider.proxy = false;
  provider.on('server_error', (ctx, err) => console.error('server_error', err));
  server.on('request', provider.callback());
  console.log(`listening ${port}`);
});
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
