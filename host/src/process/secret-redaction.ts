/** What stands in for the pipe's secret in every text the package hands on. */
export const secretMark = '<secret>';

/**
 * The shortest piece of the secret that is marked where a text was cut (a chunk of output, the
 * start of a kept tail): a shorter one tells too little to matter.
 */
const shortestPiece = 8;

/**
 * `text` with every copy of `secret` replaced by the mark, and also a piece of it where a cut may
 * have split a copy: an end of the secret at the text's start, a start of it at the text's end.
 */
export function redactSecret(text: string, secret: string): string {
  if (secret === '') return text;
  let redacted = text.split(secret).join(secretMark);
  for (let length = Math.min(secret.length - 1, redacted.length); length >= shortestPiece; length -= 1) {
    if (redacted.startsWith(secret.slice(-length))) {
      redacted = secretMark + redacted.slice(length);
      break;
    }
  }
  for (let length = Math.min(secret.length - 1, redacted.length); length >= shortestPiece; length -= 1) {
    if (redacted.endsWith(secret.slice(0, length))) {
      redacted = redacted.slice(0, -length) + secretMark;
      break;
    }
  }
  return redacted;
}
