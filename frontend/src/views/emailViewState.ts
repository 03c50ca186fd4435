// The Email view's own machinery: the buckets that gather every page of a mailbox with the
// background paging, the search with its infinite scroll, and the fetching of ticked threads
// that no bucket holds. Every answer is tested before it is applied.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { failureText } from '../lib/invoke';
import { threadKey } from '../lib/paths';
import type { ConnectedAccount, MessageSummary } from '../lib/types';
import {
  appendNewMessages,
  fetchThreadMessages,
  hasMailSearchCriteria,
  listMailboxPage,
  mailSearchKey,
  mergeIntoBucket,
  NO_MAIL_SEARCH,
  parseMailSearch,
  searchMail,
  type MailSearchCriteria,
} from '../stores/mailModel';
import { useEmailStore } from '../stores/mailStore';

export const SEARCH_DEBOUNCE_MS = 350;
export const SCROLL_TIMER_MS = 200;

export const bucketKey = (accountId: string, mailboxId: string) => `${accountId}\u0000${mailboxId}`;

// --- buckets and background paging ---

export function useMailboxBuckets(account: ConnectedAccount | null) {
  const buckets = useRef(new Map<string, Map<string, MessageSummary>>());
  const [version, setVersion] = useState(0);
  const run = useRef(0);
  const selectedLabel = useEmailStore((s) => s.selectedLabel);
  const meta = useEmailStore((s) => s.messageListMeta);
  const isLoading = useEmailStore((s) => s.isLoading);
  const firstPageEmpty = useEmailStore((s) => s.messages.length === 0);
  const accountId = account?.account_id ?? null;

  // A mailbox that starts loading with no messages starts from an empty bucket.
  useEffect(() => {
    if (!accountId || !selectedLabel || !isLoading || !firstPageEmpty || meta) return;
    const key = bucketKey(accountId, selectedLabel);
    if (buckets.current.get(key)?.size) {
      buckets.current.set(key, new Map());
      setVersion((v) => v + 1);
    }
  }, [accountId, selectedLabel, isLoading, firstPageEmpty, meta]);

  // The first page replaces the bucket; the later pages follow in the background, one at a time.
  useEffect(() => {
    if (!account || !meta || meta.labelId !== selectedLabel) return;
    const mine = ++run.current;
    const key = bucketKey(account.account_id, meta.labelId);
    const bucket = new Map<string, MessageSummary>();
    mergeIntoBucket(bucket, useEmailStore.getState().messages);
    buckets.current.set(key, bucket);
    setVersion((v) => v + 1);
    let cancelled = false;
    const stillCurrent = () => {
      const s = useEmailStore.getState();
      return !cancelled && run.current === mine && s.selectedLabel === meta.labelId && s.messageListMeta?.query === meta.query;
    };
    void (async () => {
      let token = meta.nextPageToken;
      while (token && stillCurrent()) {
        let page;
        try {
          page = await listMailboxPage(account, meta.labelId, meta.query, token);
        } catch {
          return; // what was loaded stays
        }
        if (!stillCurrent()) return;
        if (mergeIntoBucket(bucket, page?.messages ?? [])) setVersion((v) => v + 1);
        token = page?.next_page_token ?? null;
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [account, meta, selectedLabel]);

  const messagesOf = useCallback(
    (accountIdWanted: string, mailboxId: string) => [...(buckets.current.get(bucketKey(accountIdWanted, mailboxId))?.values() ?? [])],
    // the version names every change of the buckets
    [version],
  );

  // Every message of an account's buckets, merged by id.
  const accountMessages = useCallback(
    (accountIdWanted: string) => {
      const merged = new Map<string, MessageSummary>();
      const prefix = `${accountIdWanted}\u0000`;
      for (const [key, bucket] of buckets.current) if (key.startsWith(prefix)) for (const [id, m] of bucket) merged.set(id, m);
      return [...merged.values()];
    },
    [version],
  );

  return { version, messagesOf, accountMessages };
}

// --- search ---

export interface MailSearchState {
  criteria: MailSearchCriteria;
  active: boolean;
  results: MessageSummary[];
  pending: boolean;
  loadingMore: boolean;
  hasMore: boolean;
  loadMore(): void;
}

export function useDebounced<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return settled;
}

export function useMailSearch(account: ConnectedAccount | null, boxText: string, selectedOnly: boolean): MailSearchState {
  const settledText = useDebounced(boxText, SEARCH_DEBOUNCE_MS);
  const criteria = useMemo(() => (selectedOnly ? { ...NO_MAIL_SEARCH } : parseMailSearch(settledText)), [settledText, selectedOnly]);
  const present = hasMailSearchCriteria(criteria);
  const key = account && present ? mailSearchKey(account.account_id, criteria) : null;
  const [results, setResults] = useState<MessageSummary[]>([]);
  const [pending, setPending] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [hasMore, setHasMore] = useState(false);
  const counter = useRef(0);
  const live = useRef<{ key: string | null; accountId: string | null; token: string | null; pending: boolean; more: boolean }>({
    key: null,
    accountId: null,
    token: null,
    pending: false,
    more: false,
  });

  useEffect(() => {
    const mine = ++counter.current;
    live.current = { key, accountId: account?.account_id ?? null, token: null, pending: false, more: false };
    setResults([]);
    setHasMore(false);
    setLoadingMore(false);
    if (!key || !account) {
      setPending(false);
      return;
    }
    setPending(true);
    live.current.pending = true;
    const current = () => counter.current === mine && live.current.key === key && live.current.accountId === account.account_id;
    searchMail(account, criteria, null).then(
      (page) => {
        if (!current()) return;
        live.current.token = page?.next_page_token ?? null;
        setResults(page?.messages ?? []);
        setHasMore(!!live.current.token);
      },
      () => {
        if (!current()) return;
        setResults([]);
        setHasMore(false);
      },
    ).finally(() => {
      if (!current()) return;
      live.current.pending = false;
      setPending(false);
    });
    // the key names the account and the criteria
  }, [key]);

  const loadMore = useCallback(() => {
    const l = live.current;
    if (!account || !l.key || l.key !== key || !l.token || l.pending || l.more) return;
    l.more = true;
    setLoadingMore(true);
    const asked = l.key;
    searchMail(account, criteria, l.token).then(
      (page) => {
        if (live.current.key !== asked) return;
        live.current.token = page?.next_page_token ?? null;
        setResults((listed) => appendNewMessages(listed, page?.messages ?? []));
        setHasMore(!!live.current.token);
      },
      () => {
        if (live.current.key !== asked) return;
        live.current.token = null;
        setHasMore(false);
      },
    ).finally(() => {
      if (live.current.key !== asked) return;
      live.current.more = false;
      setLoadingMore(false);
    });
  }, [account, criteria, key]);

  return { criteria, active: present && !!account, results, pending, loadingMore, hasMore, loadMore };
}

// Loads more once the marker after the last row comes near the bottom of the scroll area.
export function useInfiniteScroll(
  enabled: boolean,
  scrollArea: React.RefObject<HTMLElement | null>,
  marker: React.RefObject<HTMLElement | null>,
  search: MailSearchState,
) {
  const latest = useRef(search);
  latest.current = search;
  useEffect(() => {
    if (!enabled || !scrollArea.current || !marker.current || typeof IntersectionObserver === 'undefined') return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const ready = () => latest.current.hasMore && !latest.current.pending && !latest.current.loadingMore;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting) || !ready() || timer) return;
        timer = setTimeout(() => {
          timer = null;
          if (ready()) latest.current.loadMore();
        }, SCROLL_TIMER_MS);
      },
      { root: scrollArea.current, rootMargin: '0px 0px 240px 0px' },
    );
    observer.observe(marker.current);
    return () => {
      observer.disconnect();
      if (timer) clearTimeout(timer);
    };
    // a page that arrives re-arms the observer, so a marker still in view loads the next one
  }, [enabled, scrollArea, marker, search.results.length, search.loadingMore]);
}

// --- hydration of ticked threads ---

export type HydrationResult = { messages: MessageSummary[] } | { error: string };

export function useThreadHydration(missing: { account: ConnectedAccount; threadId: string }[], enabled: boolean) {
  const [results, setResults] = useState(new Map<string, HydrationResult>());
  const [hydrating, setHydrating] = useState(false);
  const run = useRef(0);
  const wanted = missing
    .map((m) => threadKey(m.account.account_id, m.threadId))
    .sort()
    .join('\n');
  useEffect(() => {
    if (!enabled) return;
    const todo = missing.filter((m) => !results.has(threadKey(m.account.account_id, m.threadId)));
    if (!todo.length) return;
    const mine = ++run.current;
    setHydrating(true);
    void Promise.all(
      todo.map(async ({ account, threadId }): Promise<[string, HydrationResult]> => {
        const k = threadKey(account.account_id, threadId);
        try {
          const messages = await fetchThreadMessages(account, threadId);
          return [k, messages.length ? { messages } : { error: 'No messages returned for this thread.' }];
        } catch (failure) {
          return [k, { error: failureText(failure) }];
        }
      }),
    ).then((answers) => {
      if (run.current !== mine) return;
      setResults((old) => {
        const next = new Map(old);
        for (const [k, r] of answers) next.set(k, r);
        return next;
      });
      setHydrating(false);
    });
  }, [wanted, enabled]);

  // Threads no longer ticked take their results with them.
  const ticked = useMemo(() => new Set(wanted ? wanted.split('\n') : []), [wanted]);
  const kept = useMemo(() => {
    const out = new Map<string, HydrationResult>();
    for (const [k, r] of results) if (ticked.has(k)) out.set(k, r);
    return out;
  }, [results, ticked]);
  return { results: kept, hydrating };
}
