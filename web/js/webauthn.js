// Passkey ceremonies in the browser. The service speaks JSON with binary members as base64url
// without padding; navigator.credentials speaks ArrayBuffers. The browser's own converters
// are used where it has them, and a small codec covers browsers that lack them.

export function base64urlEncode(buffer) {
  const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function base64urlDecode(text) {
  if (typeof text !== "string" || !/^[A-Za-z0-9_-]*={0,2}$/.test(text)) {
    throw new TypeError("not base64url text");
  }
  const plain = text.replace(/=+$/, "").replace(/-/g, "+").replace(/_/g, "/");
  if (plain.length % 4 === 1) throw new TypeError("not base64url text");
  const binary = atob(plain + "=".repeat((4 - (plain.length % 4)) % 4));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

function withDecodedIds(descriptors) {
  return descriptors?.map((d) => ({ ...d, id: base64urlDecode(d.id) }));
}

// `doc` is the service's options document, {"publicKey": {...}}.
export function creationOptionsFromJSON(doc, PKC = globalThis.PublicKeyCredential) {
  const json = doc.publicKey;
  if (typeof PKC?.parseCreationOptionsFromJSON === "function") {
    return PKC.parseCreationOptionsFromJSON(json);
  }
  const options = {
    ...json,
    challenge: base64urlDecode(json.challenge),
    user: { ...json.user, id: base64urlDecode(json.user.id) },
  };
  if (json.excludeCredentials) options.excludeCredentials = withDecodedIds(json.excludeCredentials);
  return options;
}

export function requestOptionsFromJSON(doc, PKC = globalThis.PublicKeyCredential) {
  const json = doc.publicKey;
  if (typeof PKC?.parseRequestOptionsFromJSON === "function") {
    return PKC.parseRequestOptionsFromJSON(json);
  }
  const options = { ...json, challenge: base64urlDecode(json.challenge) };
  if (json.allowCredentials) options.allowCredentials = withDecodedIds(json.allowCredentials);
  return options;
}

// The JSON form of a PublicKeyCredential, as the finish endpoints read it.
export function credentialToJSON(credential) {
  let json;
  if (typeof credential.toJSON === "function") {
    json = credential.toJSON();
  } else {
    const r = credential.response;
    const response = { clientDataJSON: base64urlEncode(r.clientDataJSON) };
    if (r.attestationObject) {
      response.attestationObject = base64urlEncode(r.attestationObject);
      if (typeof r.getTransports === "function") response.transports = r.getTransports();
    } else {
      response.authenticatorData = base64urlEncode(r.authenticatorData);
      response.signature = base64urlEncode(r.signature);
      if (r.userHandle) response.userHandle = base64urlEncode(r.userHandle);
    }
    json = {
      id: credential.id,
      rawId: base64urlEncode(credential.rawId),
      type: credential.type,
      response,
      clientExtensionResults: credential.getClientExtensionResults?.() ?? {},
    };
    if (credential.authenticatorAttachment) json.authenticatorAttachment = credential.authenticatorAttachment;
  }
  // Browsers write null for an unknown attachment; leaving the member out says the same.
  if (json.authenticatorAttachment == null) delete json.authenticatorAttachment;
  return json;
}

// Why passkeys cannot be used here, or null when they can.
export function passkeyProblem(win = globalThis) {
  if (!win.isSecureContext) {
    return "Passkeys only work on a secure page. Open this page over HTTPS (or on localhost).";
  }
  if (typeof win.PublicKeyCredential !== "function" || !win.navigator?.credentials?.create) {
    return "This browser does not support passkeys. Use a current version of Firefox, Chrome, Edge or Safari.";
  }
  return null;
}

export async function createPasskey(doc) {
  const credential = await navigator.credentials.create({ publicKey: creationOptionsFromJSON(doc) });
  return credentialToJSON(credential);
}

// `mediation: "conditional"` waits for the person to pick a passkey from the address field's
// autofill; `signal` aborts the wait.
export async function getPasskey(doc, { mediation, signal } = {}) {
  const request = { publicKey: requestOptionsFromJSON(doc) };
  if (mediation) request.mediation = mediation;
  if (signal) request.signal = signal;
  const credential = await navigator.credentials.get(request);
  return credentialToJSON(credential);
}

// Whether the browser offers passkeys in the address field's autofill.
export async function conditionalMediationAvailable(PKC = globalThis.PublicKeyCredential) {
  try {
    return typeof PKC?.isConditionalMediationAvailable === "function" &&
      (await PKC.isConditionalMediationAvailable()) === true;
  } catch {
    return false;
  }
}

// A person-readable sentence for an error thrown by navigator.credentials. A sign-in refused
// with NotAllowedError is most often a device that holds no passkey for this site, which the
// browser deliberately does not tell apart from a cancel.
export function describePasskeyError(error, { signingIn = false } = {}) {
  switch (error?.name) {
    case "NotAllowedError":
      if (signingIn) {
        return "No passkey was used. This device may hold no passkey for this site: try another device (your phone or a security key), or ask the administrator for a sign-in link.";
      }
      return "The passkey request was cancelled or timed out. Try again when you are ready.";
    case "AbortError":
      return "The passkey request was cancelled or timed out. Try again when you are ready.";
    case "InvalidStateError":
      return "This device already holds a passkey for this account. Sign in instead.";
    case "SecurityError":
      return "The browser refused to use a passkey on this address. The service's relying-party settings must match the address of this page.";
    case "NotSupportedError":
      return "This device has no passkey of a type the service accepts.";
    case "TypeError":
      return "The service sent passkey options this browser could not read.";
    default:
      return "The passkey could not be used. Try again, or use another device.";
  }
}
