// Writes the WebAssembly binary that a SINGLE_FILE emscripten module carries
// as a base64 data URI, so that the binary itself can be disassembled.
//   node extract-wasm.mjs MODULE.mjs OUTPUT.wasm
import { readFileSync, writeFileSync } from 'node:fs';

const [moduleFile, outputFile] = process.argv.slice(2);
const text = readFileSync(moduleFile, 'utf8');
const found = text.match(/data:application\/octet-stream;base64,([A-Za-z0-9+/=]+)/);
if (!found) {
  console.error(`${moduleFile}: no embedded wasm binary`);
  process.exit(1);
}
const binary = Buffer.from(found[1], 'base64');
if (binary.readUInt32LE(0) !== 0x6d736100) {
  console.error(`${moduleFile}: the embedded data is not a wasm binary`);
  process.exit(1);
}
writeFileSync(outputFile, binary);
