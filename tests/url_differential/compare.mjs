// Development-only: the program's URL parser (through url_probe) against whatwg-url, the reference
// implementation of the URL Standard, on every case of cases.json. Skips (exit 77) when this
// folder's packages are not installed: `npm ci` here installs them.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, "node_modules", "whatwg-url"))) {
  console.log("whatwg-url is not installed (run `npm ci` in tests/url_differential): skipped");
  process.exit(77);
}
const { URL } = await import("whatwg-url");

const probe = process.argv[2];
const casesFile = join(here, "cases.json");
const cases = JSON.parse(readFileSync(casesFile, "utf8"));
const ours = execFileSync(probe, [casesFile], { encoding: "utf8" }).trimEnd().split("\n").map((l) => JSON.parse(l));
if (ours.length !== cases.length) {
  console.error(`url_probe answered ${ours.length} lines for ${cases.length} cases`);
  process.exit(1);
}

let differences = 0;
cases.forEach((c, i) => {
  let reference;
  try {
    reference = { href: (c.base === undefined ? new URL(c.input) : new URL(c.input, c.base)).href };
  } catch {
    reference = { failure: true };
  }
  const mine = ours[i];
  const same = reference.failure ? mine.failure !== undefined : mine.href === reference.href;
  if (!same) {
    differences++;
    console.error(`differs: ${JSON.stringify(c)}\n  whatwg-url: ${JSON.stringify(reference)}\n  ours:       ${JSON.stringify(mine)}`);
  }
});
console.log(`${cases.length} cases, ${differences} differences`);
process.exit(differences === 0 ? 0 : 1);
