// What the harness (run-e2e.sh) hands to a test: the client, the hosts and the
// per-run TLS files.
import { writeFileSync } from 'node:fs';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this test through tests/e2e/harness/run-e2e.sh`);
  return value;
}

const productHost = required('QM_E2E_PRODUCT_HOST');

export const settings = Object.freeze({
  client: required('QM_E2E_CLIENT'),
  productHost,
  wwwHost: `www.${productHost}`,
  devHost: `dev.${productHost}`,
  untrustedHost: required('QM_E2E_UNTRUSTED_HOST'),
  // The identity provider's sign-in host, served like the others.
  identityHost: required('QM_E2E_IDENTITY_HOST'),
  // A project's host under the hosted authentication backend's domain.
  authHost: required('QM_E2E_AUTH_HOST'),
  tlsCert: required('QM_E2E_TLS_CERT'),
  tlsKey: required('QM_E2E_TLS_KEY'),
  scratch: required('QM_E2E_SCRATCH'),
  loginUrl: `https://www.${productHost}/login.html`,
  // The ping probe (qm_e2e_wm_ping); only the liveness checks need it.
  wmPing: process.env.QM_E2E_WM_PING ?? '',
  // Another X client (other_x_client): a window that takes the focus, or a key grab.
  otherXClient: process.env.QM_E2E_OTHER_X_CLIENT ?? '',
  // A stand-in desktop portal on the session bus (stand_in_portal).
  standInPortal: process.env.QM_E2E_STAND_IN_PORTAL ?? '',
  // A stand-in status-notifier watcher (sni_watcher): a desktop's tray host on the session bus.
  sniWatcher: process.env.QM_E2E_SNI_WATCHER ?? '',
});

// Skips the test and tells the harness, which reports the skip to CTest.
export function skipWhole(t, reason) {
  writeFileSync(required('QM_E2E_SKIP_FILE'), reason);
  t.skip(reason);
}
