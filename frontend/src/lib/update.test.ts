import { describe, expect, it } from 'vitest';
import { compareVersions, manifestOffer, parseVersion } from './update';

describe('versions against the built-in 1.0.3', () => {
  it.each([
    ['v1.0.4', 1],
    ['1.0.3', 0],
    ['1.0.3-beta', -1],
    ['1.0.3+build5', 0],
    ['x.y', 0],
    ['2', 1],
  ])('%s compares as %i', (v, sign) => {
    expect(compareVersions(v, '1.0.3')).toBe(sign);
  });

  it.each([
    ['1.1', '1.0.9', 1],
    ['1.0.3-beta.10', '1.0.3-beta.9', 1],
    ['1.0.3-Beta', '1.0.3-beta', 0],
    ['1.0.3-alpha', '1.0.3-beta', -1],
  ])('%s against %s is %i', (a, b, sign) => {
    expect(compareVersions(a, b)).toBe(sign);
  });

  it('parses the pieces it can and refuses a piece without a number', () => {
    expect(parseVersion(' V2.5rc-pre ')).toEqual({ major: 2, minor: 5, patch: 0, prerelease: 'pre' });
    expect(parseVersion('1.x')).toBeNull();
  });
});

describe('the manifest', () => {
  it.each<[unknown, boolean]>([
    [{ version: 'v1.0.4', download_url: ' https://d/x ' }, true],
    [{ version: '1.0.3', download_url: 'https://d/x' }, false],
    [{ version: '1.0.4' }, false],
    [{ version: '  ', download_url: 'https://d/x' }, false],
    [['1.0.4'], false],
    [null, false],
  ])('%j offers an update: %s', (body, offered) => {
    expect(manifestOffer(body, '1.0.3') !== null).toBe(offered);
  });

  it('keeps trimmed fields and empty notes when they are not text', () => {
    expect(manifestOffer({ version: ' 1.2.0 ', download_url: ' u ', release_notes: 5 }, '1.0.3')).toEqual({
      version: '1.2.0',
      download_url: 'u',
      release_notes: '',
    });
  });
});
