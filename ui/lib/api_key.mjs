// The API key as the settings field hands it on: white space around it goes (a pasted key often
// brings a space or a line break). The class is Unicode's White_Space, the set the back end trims,
// so a BOM stays and is refused there like every other invisible character.
const kEdgeSpace = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;

export function trimApiKey(text) {
  return String(text ?? '').replace(kEdgeSpace, '');
}
