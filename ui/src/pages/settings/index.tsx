// What can be set or checked on this computer, in six sections.

import { useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { createLazyRoute } from '@tanstack/react-router';
import {
  AppWindow, Bell, Bug, CircleCheck, CircleDashed, CircleHelp, CircleOff, Coffee, ExternalLink, FlaskConical, Globe,
  Info, Languages, MapPin, Monitor, Palette, PanelLeft, Power, RefreshCw, ShieldCheck, Timer, type LucideIcon,
} from 'lucide-react';
import { enableLoginItem, openLocationSettings, runSelfTest, setRulesHere, syncNow, useAgent } from '@/agent/client';
import type { ProtectionItem, View } from '@/agent/types';
import { errorMessage } from '@/errors/errors';
import { useRelativeTime } from '@/format/format';
import { LANGUAGES, hasMessage, useLanguage, useT } from '@/i18n/locale';
import { BREAK_CHOICES, setPreference, usePreference } from '@/prefs/store';
import { appConfig, openExternal } from '@/shell/config';
import { BrandMark, Button, Card, Dropdown, Notice, Page, PageHeader, Pill, SegmentedControl, Toggle, joinClasses, type PillTone } from '@/kit';
import { checkDetail, protectionSummary, webFilterCheck, webFilterDetail } from './checks';
import { ThemePreview, TrustSeal } from './pictures';

export { webFilterDetail } from './checks';

type SectionId = 'computer' | 'break' | 'appearance' | 'language' | 'privacy' | 'about';

export const SETTINGS_SECTIONS: { id: SectionId; glyph: LucideIcon; titleKey: string }[] = [
  { id: 'computer', glyph: Monitor, titleKey: 'setComputer' },
  { id: 'break', glyph: Coffee, titleKey: 'setBreak' },
  { id: 'appearance', glyph: Palette, titleKey: 'setAppearance' },
  { id: 'language', glyph: Languages, titleKey: 'setLanguage' },
  { id: 'privacy', glyph: ShieldCheck, titleKey: 'setPrivacy' },
  { id: 'about', glyph: Info, titleKey: 'setAbout' },
];

export const CHECK_TONES: Record<string, { tone: PillTone; glyph: LucideIcon }> = {
  ACTIVE: { tone: 'success', glyph: CircleCheck },
  PARTIAL: { tone: 'warning', glyph: CircleDashed },
  OFF: { tone: 'danger', glyph: CircleOff },
  UNKNOWN: { tone: 'neutral', glyph: CircleHelp },
};

const CHECK_GLYPHS: Record<string, LucideIcon> = {
  APP_LIMITS: AppWindow, SCHEDULES: Timer, BACKGROUND: Power, NOTIFICATIONS: Bell, WEB_FILTER: Globe,
};

const toneOf = (state: string) => CHECK_TONES[state] ?? CHECK_TONES.UNKNOWN!;

function StatePill({ state, children }: { state: string; children: ReactNode }) {
  const { tone, glyph: Glyph } = toneOf(state);
  return <Pill tone={tone} icon={<Glyph size={12} aria-hidden="true" />}>{children}</Pill>;
}

function SettingsGroup({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <div className="mt-6 first:mt-0">
      {title ? <h3 className="mb-2 px-1 text-xs font-semibold text-ink-3">{title}</h3> : null}
      <Card className="divide-y divide-hairline">{children}</Card>
    </div>
  );
}

function Tile({ glyph: Glyph }: { glyph: LucideIcon }) {
  return (
    <span aria-hidden="true" className="inline-flex size-8 shrink-0 items-center justify-center rounded-lg bg-inset text-ink-2">
      <Glyph size={16} />
    </span>
  );
}

function SettingRow({ glyph, title, detail, trailing, action, onClick }: {
  glyph: LucideIcon; title: ReactNode; detail?: ReactNode; trailing?: ReactNode; action?: () => void; onClick?: (e: MouseEvent<HTMLDivElement>) => void;
}) {
  const onKeyDown = action ? (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    action();
  } : undefined;
  return (
    <div
      role={action ? 'button' : undefined}
      tabIndex={action ? 0 : undefined}
      onClick={action ?? onClick}
      onKeyDown={onKeyDown}
      className={joinClasses('flex min-h-14 flex-wrap items-center gap-x-3 gap-y-2 px-4 py-3', action || onClick ? 'cursor-default hover:bg-hover' : undefined)}
    >
      <Tile glyph={glyph} />
      <div className="min-w-0 flex-1 basis-48">
        <p className="text-sm font-semibold text-ink">{title}</p>
        {detail ? <p className="text-xs wrap-anywhere text-ink-3">{detail}</p> : null}
      </div>
      {trailing ? <div className="flex shrink-0 flex-wrap items-center gap-2">{trailing}</div> : null}
    </div>
  );
}

function ToggleRow({ glyph, title, detail, checked, disabled, change }: {
  glyph: LucideIcon; title: string; detail?: ReactNode; checked: boolean; disabled?: boolean; change: (value: boolean) => void;
}) {
  return (
    <SettingRow
      glyph={glyph}
      title={title}
      detail={detail}
      onClick={disabled ? undefined : () => change(!checked)}
      trailing={
        <span onClick={(e) => e.stopPropagation()}>
          <Toggle label={title} checked={checked} disabled={disabled} onChange={change} />
        </span>
      }
    />
  );
}

function LinkRow({ glyph: Glyph, title, detail, address }: { glyph: LucideIcon; title: string; detail?: string; address: string }) {
  return (
    <button type="button" onClick={() => void openExternal(address)} className="flex min-h-14 w-full items-center gap-3 px-4 py-3 text-left hover:bg-hover">
      <Tile glyph={Glyph} />
      <span className="min-w-0 flex-1">
        <span className="block text-sm font-semibold text-ink">{title}</span>
        {detail ? <span className="block text-xs wrap-anywhere text-ink-3">{detail}</span> : null}
      </span>
      <ExternalLink size={16} aria-hidden="true" className="shrink-0 text-ink-3" />
    </button>
  );
}

function SealRow({ lines, stars, title, body, address }: { lines: string[]; stars?: boolean; title: string; body: string; address: string }) {
  return (
    <button type="button" onClick={() => void openExternal(address)} className="flex w-full items-center gap-3 px-4 py-3 text-left hover:bg-hover">
      <span className="flex w-11 shrink-0 justify-center"><TrustSeal lines={lines} stars={stars} /></span>
      <span className="min-w-0 flex-1">
        <span className="block text-sm font-semibold text-ink">{title}</span>
        <span className="block text-xs text-ink-3">{body}</span>
      </span>
      <ExternalLink size={16} aria-hidden="true" className="shrink-0 text-ink-3" />
    </button>
  );
}

function ProtectionSummary({ protection }: { protection: ProtectionItem[] }) {
  const t = useT();
  const { state, on, all } = protectionSummary(protection);
  const Glyph = state === 'ACTIVE' ? CircleCheck : state === 'OFF' ? CircleOff : CircleDashed;
  const badge = state === 'ACTIVE' ? 'bg-success-soft text-success' : state === 'OFF' ? 'bg-danger-soft text-danger' : 'bg-warning-soft text-warning';
  return (
    <Card className="mb-6 flex items-center gap-4 p-4" data-testid="protection-summary" data-state={state}>
      <span aria-hidden="true" className={joinClasses('inline-flex size-11 shrink-0 items-center justify-center rounded-full', badge)}>
        <Glyph size={22} />
      </span>
      <div className="min-w-0">
        <p className="text-md font-semibold text-ink">{t(`summary_${state}`)}</p>
        <p className="text-xs text-ink-3">{t('summaryChecks', { on, all })}</p>
      </div>
    </Card>
  );
}

type Busy = 'rules' | 'login' | 'test' | 'sync';

function ComputerSection({ view }: { view: View }) {
  const t = useT();
  const relative = useRelativeTime();
  const [busy, setBusy] = useState<Busy | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { websiteUrl } = appConfig();

  const run = async (key: Busy, call: () => Promise<unknown>) => {
    setBusy(key);
    setError(null);
    try {
      await call();
    } catch (e) {
      setError(errorMessage(t, e));
    } finally {
      setBusy(null);
    }
  };

  const protection = view.protection ?? [];
  const check = webFilterCheck(view.protection);
  const level = view.rules?.webFilter ?? 'OFF';
  const categories = (view.rules?.webFilterCategories ?? []).filter((c) => hasMessage(`webCat_${c}`)).map((c) => t(`webCat_${c}`)).join(' · ');
  const webDetail = level === 'OFF'
    ? t('ruleWebComputer')
    : [categories, webFilterDetail(check, t)].filter((p) => p !== '').join(' — ');
  const checks = protection.filter((p) => p.key !== 'WEB_FILTER');
  const self = view.kind === 'SELF';
  const loginBusy = busy === 'login';

  return (
    <>
      {protection.length > 0 ? <ProtectionSummary protection={protection} /> : null}
      {error ? <Notice tone="danger" className="mb-6">{error}</Notice> : null}
      <SettingsGroup title={t('setSystemGroup')}>
        {self ? (
          <ToggleRow
            glyph={ShieldCheck}
            title={t('rulesHereRow')}
            detail={t('rulesHereHelp')}
            checked={!view.rulesOff}
            disabled={busy === 'rules'}
            change={(on) => void run('rules', () => setRulesHere(on))}
          />
        ) : null}
        <ToggleRow
          glyph={Power}
          title={t('loginOffTitle')}
          detail={view.loginItem ? t('loginOnHelp') : t('loginOff')}
          checked={view.loginItem}
          disabled={view.loginItem || loginBusy}
          change={(on) => { if (on) void run('login', enableLoginItem); }}
        />
        {view.location ? (
          <SettingRow
            glyph={MapPin}
            title={t('locationRow')}
            detail={t(`location_${view.location}`)}
            trailing={view.location === 'GRANTED'
              ? <StatePill state="ACTIVE">{t('state_ACTIVE')}</StatePill>
              : <Button size="sm" onClick={() => void openLocationSettings().catch(() => undefined)}>{t('locationOpen')}</Button>}
          />
        ) : null}
        <SettingRow
          glyph={FlaskConical}
          title={t('selfTestTitle')}
          detail={view.selfTest
            ? t(view.selfTest.passed ? 'selfTestPassed' : 'selfTestFailed', { when: relative(view.selfTest.at) })
            : t('selfTestNever')}
          trailing={<Button size="sm" busy={busy === 'test'} onClick={() => void run('test', runSelfTest)}>{t('selfTestRun')}</Button>}
        />
        <SettingRow
          glyph={RefreshCw}
          title={view.rules ? t('rulesVersion', { version: view.rules.version }) : t('rulesTitle')}
          detail={[view.syncedAt ? t('rulesSynced', { when: relative(view.syncedAt) }) : null, view.socket ? t('liveOn') : t('liveOff')]
            .filter((p): p is string => p !== null).join(' · ')}
          trailing={
            <Button size="sm" icon={<RefreshCw size={14} aria-hidden="true" />} busy={busy === 'sync'} onClick={() => void run('sync', syncNow)}>
              {t('syncNow')}
            </Button>
          }
        />
      </SettingsGroup>
      <SettingsGroup title={t('setWebGroup')}>
        <SettingRow
          glyph={Globe}
          title={t('ruleWeb')}
          detail={webDetail}
          trailing={level === 'OFF' || !check
            ? <Pill>{t(`web_${level}`)}</Pill>
            : <StatePill state={check.state}>{t(`web_${level}`)}</StatePill>}
        />
        <LinkRow glyph={Globe} title={t('webExtGuide')} detail={t('webExtGuideHelp')} address={`${websiteUrl}/browser`} />
      </SettingsGroup>
      {checks.length > 0 ? (
        <SettingsGroup title={t('setChecksGroup')}>
          {checks.map((c, i) => (
            <SettingRow
              key={`${c.key}-${i}`}
              glyph={CHECK_GLYPHS[c.key] ?? Info}
              title={t(`check_${c.key}`)}
              detail={c.state !== 'ACTIVE' ? checkDetail(c, t) : undefined}
              trailing={<>
                {c.key === 'BACKGROUND' && c.state !== 'ACTIVE' && !view.loginItem ? (
                  <Button size="sm" busy={loginBusy} onClick={() => void run('login', enableLoginItem)}>{t('loginEnable')}</Button>
                ) : null}
                <StatePill state={c.state}>{t(`state_${c.state}`)}</StatePill>
              </>}
            />
          ))}
        </SettingsGroup>
      ) : null}
    </>
  );
}

function BreakSection() {
  const t = useT();
  const on = usePreference('breakReminder');
  const every = usePreference('breakEvery');
  return (
    <SettingsGroup>
      <ToggleRow glyph={Coffee} title={t('breakRow')} detail={t('breakHelp', { n: every })} checked={on} change={(v) => void setPreference('breakReminder', v)} />
      {on ? (
        <SettingRow
          glyph={Timer}
          title={t('breakEvery')}
          trailing={
            <SegmentedControl<number>
              label={t('breakEvery')}
              value={every}
              onChange={(v) => void setPreference('breakEvery', v)}
              options={BREAK_CHOICES.map((m) => ({ value: m, label: t('durMin', { m }) }))}
            />
          }
        />
      ) : null}
    </SettingsGroup>
  );
}

const THEMES = [
  { value: 'light', key: 'appearLight' },
  { value: 'dark', key: 'appearDark' },
  { value: 'system', key: 'appearSystem' },
] as const;

function ThemePicker() {
  const t = useT();
  const appearance = usePreference('appearance');
  const group = useRef<HTMLDivElement>(null);
  const chosen = Math.max(0, THEMES.findIndex((m) => m.value === appearance));

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = (chosen + step + THEMES.length) % THEMES.length;
    void setPreference('appearance', THEMES[next]!.value);
    group.current?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
  };

  return (
    <div ref={group} role="radiogroup" aria-label={t('setAppearance')} onKeyDown={onKeyDown} className="grid max-w-[600px] grid-cols-3 gap-3">
      {THEMES.map((m, i) => {
        const on = i === chosen;
        return (
          <div
            key={m.value}
            role="radio"
            aria-checked={on}
            tabIndex={on ? 0 : -1}
            onClick={() => void setPreference('appearance', m.value)}
            className="flex cursor-default flex-col items-center gap-2 rounded-lg outline-offset-4"
          >
            <span className={joinClasses('block w-full overflow-hidden rounded-lg', on ? 'shadow-[0_0_0_2px_var(--dc-accent)]' : 'shadow-[0_0_0_1px_var(--dc-border)]')}>
              <ThemePreview mode={m.value} />
            </span>
            <span className="flex items-center gap-1.5 text-sm text-ink">
              <span aria-hidden="true" className={joinClasses('inline-flex size-3.5 items-center justify-center rounded-full', on ? 'bg-accent' : 'shadow-[inset_0_0_0_1.5px_var(--dc-border-strong)]')}>
                {on ? <span className="size-1.5 rounded-full bg-white" /> : null}
              </span>
              <span className={on ? 'font-bold' : undefined}>{t(m.key)}</span>
            </span>
          </div>
        );
      })}
    </div>
  );
}

function AppearanceSection() {
  const t = useT();
  const collapsed = usePreference('sidebarCollapsed');
  return (
    <SettingsGroup>
      <div className="flex flex-col gap-4 p-4">
        <p className="text-sm text-ink-2">{t('appearanceHelp')}</p>
        <ThemePicker />
      </div>
      <ToggleRow glyph={PanelLeft} title={t('compactSidebar')} detail={t('compactSidebarHelp')} checked={collapsed} change={(v) => void setPreference('sidebarCollapsed', v)} />
    </SettingsGroup>
  );
}

function LanguageSection() {
  const t = useT();
  const language = useLanguage();
  return (
    <SettingsGroup>
      <SettingRow
        glyph={Languages}
        title={t('setLanguage')}
        detail={t('languageHelp')}
        trailing={
          <Dropdown
            label={t('setLanguage')}
            value={language}
            onChange={(code) => void setPreference('language', code)}
            options={LANGUAGES.map((l) => ({ value: l.code, label: l.label, lang: l.locale }))}
          />
        }
      />
    </SettingsGroup>
  );
}

function PrivacySection() {
  const t = useT();
  const diagnostics = usePreference('sendDiagnostics');
  const { websiteUrl } = appConfig();
  return (
    <>
      <SettingsGroup>
        <ToggleRow glyph={Bug} title={t('setDiagnostics')} detail={t('setDiagnosticsHelp')} checked={diagnostics} change={(v) => void setPreference('sendDiagnostics', v)} />
        <LinkRow glyph={ShieldCheck} title={t('privacyPolicy')} address={`${websiteUrl}/privacy`} />
      </SettingsGroup>
      <SettingsGroup title={t('trustGroup')}>
        <SealRow lines={[t('sealLocal')]} title={t('sealLocalTitle')} body={t('sealLocalBody')} address={`${websiteUrl}/privacy`} />
        <SealRow lines={['TLS', '1.3']} title={t('sealTlsTitle')} body={t('sealTlsBody')} address={`${websiteUrl}/security`} />
        <SealRow lines={['KEY']} title={t('sealKeyTitle')} body={t('sealKeyBody')} address={`${websiteUrl}/security`} />
        <SealRow lines={['GDPR']} stars title={t('sealGdprTitle')} body={t('sealGdprBody')} address={`${websiteUrl}/privacy`} />
      </SettingsGroup>
    </>
  );
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}

function AboutSection() {
  const t = useT();
  const { version, build, websiteUrl } = appConfig();
  return (
    <SettingsGroup>
      <div className="flex items-center gap-3 px-4 py-4">
        <BrandMark size={40} />
        <div className="min-w-0">
          <p className="text-md font-bold text-ink">Wexa</p>
          <p className="text-xs text-ink-3 select-text" data-testid="version">{t('version', { version: build ? `${version} (${build})` : version })}</p>
        </div>
      </div>
      <LinkRow glyph={Globe} title={t('aboutWebsite')} detail={hostOf(websiteUrl)} address={websiteUrl} />
      <LinkRow glyph={ShieldCheck} title={t('privacyPolicy')} address={`${websiteUrl}/privacy`} />
      <SettingRow glyph={Info} title={t('welcomeReplay')} detail={t('welcomeReplayHelp')} action={() => void setPreference('welcomeSeen', false)} />
      <SettingRow glyph={CircleHelp} title={t('tourReplay')} detail={t('tourReplayHelp')} action={() => window.dispatchEvent(new Event('wexa:start-tour'))} />
    </SettingsGroup>
  );
}

function SectionNav({ sections, current, choose }: { sections: typeof SETTINGS_SECTIONS; current: SectionId; choose: (id: SectionId) => void }) {
  const t = useT();
  return (
    <>
      <div className="mb-4 @c680:hidden">
        <Dropdown
          label={t('settingsTitle')}
          value={current}
          onChange={(v) => choose(v as SectionId)}
          options={sections.map((s) => ({ value: s.id, label: t(s.titleKey) }))}
          className="w-full"
        />
      </div>
      <nav aria-label={t('settingsTitle')} className="sticky top-24 hidden w-[236px] shrink-0 self-start @c680:block">
        <ul className="flex flex-col gap-0.5">
          {sections.map(({ id, glyph: Glyph, titleKey }) => (
            <li key={id}>
              <button
                type="button"
                aria-current={id === current ? 'page' : undefined}
                onClick={() => choose(id)}
                className={joinClasses(
                  'flex h-9 w-full items-center gap-2.5 rounded-control px-3 text-left text-sm font-semibold transition-colors',
                  id === current ? 'bg-accent-soft text-on-soft' : 'text-ink-2 hover:bg-hover hover:text-ink',
                )}
              >
                <Glyph size={16} aria-hidden="true" />
                <span className="truncate">{t(titleKey)}</span>
              </button>
            </li>
          ))}
        </ul>
      </nav>
    </>
  );
}

export function SettingsPage() {
  const t = useT();
  const view = useAgent();
  const sections = SETTINGS_SECTIONS.filter((s) => s.id !== 'computer' || view.kind === 'SELF');
  const [chosen, setChosen] = useState<SectionId>(sections[0]!.id);
  const current = sections.some((s) => s.id === chosen) ? chosen : sections[0]!.id;
  const section = sections.find((s) => s.id === current)!;

  return (
    <Page>
      <PageHeader title={t('settingsTitle')} subtitle={t('settingsSubtitle')} />
      <div className="@c680:flex @c680:items-start @c680:gap-8">
        <SectionNav sections={sections} current={current} choose={setChosen} />
        <div key={current} className="min-w-0 max-w-[720px] flex-1 animate-enter" data-section={current}>
          <h2 className="mb-4 text-lg font-semibold text-ink">{t(section.titleKey)}</h2>
          {current === 'computer' ? <ComputerSection view={view} />
            : current === 'break' ? <BreakSection />
            : current === 'appearance' ? <AppearanceSection />
            : current === 'language' ? <LanguageSection />
            : current === 'privacy' ? <PrivacySection />
            : <AboutSection />}
        </div>
      </div>
    </Page>
  );
}

export const Route = createLazyRoute('/settings')({ component: SettingsPage });
