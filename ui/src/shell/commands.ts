// Every command the front end sends to the desktop shell, with its arguments and what it
// answers: the one table that invoke() (./bindings) and every caller are typed by. The
// agent's commands that change its state answer with the whole view, as the event "agent"
// carries it; the view arrives as the agent wrote it and is read with readView before use.

import type { History } from '@/agent/types';
import type { AppConfig } from './config';

/** The agent's view as it arrives: a JSON object, read with readView before use. */
export type AgentView = { readonly [member: string]: unknown };

/** Where the challenge view goes, in the page's pixels (an array: x, y, width, height). */
export type Slot = { x: number; y: number; width: number; height: number } | [number, number, number, number];

type None = Record<string, never>;

export type Commands = {
  // The agent's view and history, and the program's configuration.
  agent_state: { args: None; result: AgentView };
  agent_history: { args: None; result: History };
  app_config: { args: None; result: AppConfig };
  // The agent's long commands: the view after them, or the error record's text.
  agent_sync: { args: None; result: AgentView };
  agent_self_test: { args: None; result: AgentView };
  agent_login_item: { args: None; result: AgentView };
  agent_game: { args: { action: 'done' | 'undo' | 'redeem' | 'cancel'; id: string }; result: AgentView };
  agent_cancel: { args: { id: string }; result: AgentView };
  agent_request: { args: { minutes: number; reason: string | null }; result: AgentView };
  agent_pair: { args: { code: string; captchaToken: string }; result: AgentView };
  // The agent's quick commands.
  agent_own_add: { args: { id: string; label: string; minutes: number | null; locked: boolean }; result: AgentView };
  agent_own_remove: { args: { id: string }; result: AgentView };
  agent_rules_here: { args: { on: boolean }; result: AgentView };
  agent_app_icon: { args: { id: string }; result: string | null };
  connect_hello: { args: { language: string; timeZone: string; breakMin?: number | null }; result: null };
  open_location_settings: { args: None; result: null };
  block_close: { args: None; result: null };
  // The challenge view of pairing.
  captcha_open: { args: { url: string; slot?: Slot | null }; result: null };
  captcha_place: { args: { slot: Slot; visible: boolean }; result: null };
  captcha_close: { args: None; result: null };
  // Diagnostics.
  diagnostics_log: { args: { level: string; message: string }; result: null };
  diagnostics_report: { args: { kind: string; message: string; stack?: string | null; critical: boolean }; result: null };
  diagnostics_set: { args: { enabled: boolean }; result: null };
  // The shell's own: the key-value store and the URL opener.
  'plugin:store|load': {
    args: { path: string; options: { autoSave: boolean; defaults: Record<string, unknown> } };
    result: number;
  };
  'plugin:store|entries': { args: { rid: number }; result: unknown };
  'plugin:store|set': { args: { rid: number; key: string; value: unknown }; result: null };
  'plugin:store|save': { args: { rid: number }; result: null };
  'plugin:opener|open_url': { args: { url: string }; result: null };
};

export type CommandName = keyof Commands;
export type ArgsOf<N extends CommandName> = Commands[N]['args'];
export type ResultOf<N extends CommandName> = Commands[N]['result'];

/** The arguments as invoke() takes them: optional for a command without any. */
export type ArgsParam<N extends CommandName> = None extends ArgsOf<N> ? [args?: ArgsOf<N>] : [args: ArgsOf<N>];

/** The agent's commands that answer with the view. */
export type ViewCommand = {
  [N in CommandName]: ResultOf<N> extends AgentView ? (N extends `plugin:${string}` ? never : N) : never;
}[CommandName];
