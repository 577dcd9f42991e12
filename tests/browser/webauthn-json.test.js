// The pages' fallback for browsers without the WebAuthn JSON helpers: base64url without
// padding both ways, and the options and credentials shaped the way the service expects.

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  base64urlDecode, base64urlEncode, creationOptionsFromJSON, credentialToJSON, requestOptionsFromJSON,
} from "../../web/js/webauthn.js";

const bytes = (...values) => new Uint8Array(values);
const view = (buffer) => [...new Uint8Array(buffer)];

test("base64url round trips without padding, in the URL alphabet", () => {
  const cases = [
    [bytes(), ""],
    [bytes(0x66), "Zg"],
    [bytes(0x66, 0x6f), "Zm8"],
    [bytes(0x66, 0x6f, 0x6f), "Zm9v"],
    [bytes(0xfb, 0xff, 0xbf), "-_-_"],
    [bytes(0x00, 0x00, 0x00, 0x00), "AAAAAA"],
    [new TextEncoder().encode("admin@example.test"), "YWRtaW5AZXhhbXBsZS50ZXN0"],
  ];
  for (const [raw, text] of cases) {
    assert.equal(base64urlEncode(raw), text);
    assert.equal(base64urlEncode(raw.buffer), text);
    assert.deepEqual(view(base64urlDecode(text)), [...raw], text);
  }
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  assert.deepEqual(view(base64urlDecode(base64urlEncode(all))), [...all]);
  assert.deepEqual(view(base64urlDecode("Zm8=")), [0x66, 0x6f]);
});

test("base64url decoding rejects text outside the URL alphabet", () => {
  for (const bad of ["a+b/", "Zm9v!", "Z", "Zm9vY", "Zm 9v", "Zm=9", 42, null]) {
    assert.throws(() => base64urlDecode(bad), TypeError, String(bad));
  }
});

const CREATION = {
  publicKey: {
    rp: { name: "Corvane", id: "localhost" },
    user: { name: "a@x", displayName: "A", id: "YUB4" },
    challenge: "qjHBYKSg2G6Pw2I1Bky0SayQnE_fsL4G-khZ_PYj6ws",
    pubKeyCredParams: [{ type: "public-key", alg: -7 }],
    timeout: 300000,
    authenticatorSelection: { requireResidentKey: false, userVerification: "preferred" },
  },
};

const REQUEST = {
  publicKey: {
    challenge: "AAEC",
    timeout: 300000,
    rpId: "localhost",
    allowCredentials: [{ type: "public-key", id: "3q2-7w" }],
    userVerification: "preferred",
  },
};

test("options become binary where navigator.credentials wants bytes", () => {
  const noHelpers = function PublicKeyCredential() {};
  const creation = creationOptionsFromJSON(CREATION, noHelpers);
  assert.deepEqual(view(creation.user.id), [0x61, 0x40, 0x78]);
  assert.equal(creation.challenge.byteLength, 32);
  assert.equal(creation.user.name, "a@x");
  assert.deepEqual(creation.pubKeyCredParams, CREATION.publicKey.pubKeyCredParams);
  assert.equal(typeof CREATION.publicKey.challenge, "string", "the service's document is left as it was");

  const request = requestOptionsFromJSON(REQUEST, noHelpers);
  assert.deepEqual(view(request.challenge), [0, 1, 2]);
  assert.deepEqual(view(request.allowCredentials[0].id), [0xde, 0xad, 0xbe, 0xef]);
  assert.equal(request.rpId, "localhost");
});

test("the browser's own converters are used when it has them", () => {
  const seen = [];
  const withHelpers = {
    parseCreationOptionsFromJSON: (json) => (seen.push(["create", json]), "native creation"),
    parseRequestOptionsFromJSON: (json) => (seen.push(["get", json]), "native request"),
  };
  assert.equal(creationOptionsFromJSON(CREATION, withHelpers), "native creation");
  assert.equal(requestOptionsFromJSON(REQUEST, withHelpers), "native request");
  assert.deepEqual(seen, [["create", CREATION.publicKey], ["get", REQUEST.publicKey]]);
});

const buffer = (...values) => bytes(...values).buffer;

test("credentials become the JSON the finish steps read", () => {
  const attestation = {
    id: "AQID",
    rawId: buffer(1, 2, 3),
    type: "public-key",
    authenticatorAttachment: "platform",
    getClientExtensionResults: () => ({}),
    response: { clientDataJSON: buffer(0x7b, 0x7d), attestationObject: buffer(0xa0), getTransports: () => ["internal"] },
  };
  assert.deepEqual(credentialToJSON(attestation), {
    id: "AQID",
    rawId: "AQID",
    type: "public-key",
    authenticatorAttachment: "platform",
    clientExtensionResults: {},
    response: { clientDataJSON: "e30", attestationObject: "oA", transports: ["internal"] },
  });

  const assertion = {
    id: "AQID",
    rawId: buffer(1, 2, 3),
    type: "public-key",
    authenticatorAttachment: null,
    getClientExtensionResults: () => ({}),
    response: { clientDataJSON: buffer(0x7b, 0x7d), authenticatorData: buffer(9), signature: buffer(0x30, 0x00), userHandle: buffer(0x61) },
  };
  assert.deepEqual(credentialToJSON(assertion), {
    id: "AQID",
    rawId: "AQID",
    type: "public-key",
    clientExtensionResults: {},
    response: { clientDataJSON: "e30", authenticatorData: "CQ", signature: "MAA", userHandle: "YQ" },
  });

  const withoutHandle = { ...assertion, response: { ...assertion.response, userHandle: null } };
  assert.equal("userHandle" in credentialToJSON(withoutHandle).response, false);
});

test("a browser's toJSON is trusted, less a null attachment", () => {
  const native = { toJSON: () => ({ id: "x", authenticatorAttachment: null, response: {} }) };
  assert.deepEqual(credentialToJSON(native), { id: "x", response: {} });
});
