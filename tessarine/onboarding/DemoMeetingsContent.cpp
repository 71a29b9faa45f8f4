// The demo meetings' words: transcripts, summaries and insights documents, also read by the
// script that speaks the demo recordings (scripts/make-demo-media), so both say the same.
#include "onboarding/DemoMeetingsContent.h"

namespace tessarine::DemoData {

const char* demoMeetingsJson() {
    return R"json({
 "oneOnOne": {
  "segments": [
   {
    "speaker": "Them",
    "start": 0,
    "end": 1,
    "text": "Hey, how's it going?"
   },
   {
    "speaker": "Me",
    "start": 1,
    "end": 5,
    "text": "Hey! Good, good. Um, pretty busy week, but good."
   },
   {
    "speaker": "Them",
    "start": 5,
    "end": 10,
    "text": "Nice. So what do you want to dig into today? It's your time."
   },
   {
    "speaker": "Me",
    "start": 10,
    "end": 17,
    "text": "Yeah, so I wanted to talk through a few things. I'm not sure where to start, honestly. Um, there's no formal agenda, like, things are fine. Some stuff has just been bothering me."
   },
   {
    "speaker": "Me",
    "start": 17,
    "end": 20,
    "text": "Nothing urgent, I guess. Just stuff."
   },
   {
    "speaker": "Them",
    "start": 20,
    "end": 24,
    "text": "Sure, happy to hear it. Where do you want to start?"
   },
   {
    "speaker": "Me",
    "start": 24,
    "end": 39,
    "text": "So the migration. It's kind of, like, the timeline keeps shifting. The database cut-over was supposed to be end of Q2, and now Priya thinks maybe July, but that's not official, it's just her estimate."
   },
   {
    "speaker": "Them",
    "start": 39,
    "end": 44,
    "text": "Okay. And how is that affecting what you're working on?"
   },
   {
    "speaker": "Me",
    "start": 44,
    "end": 52,
    "text": "Um, well, I don't know whether to keep going on the data validation scripts or switch to the API work Lena needs."
   },
   {
    "speaker": "Me",
    "start": 52,
    "end": 58,
    "text": "And I haven't actually followed up with her about it yet."
   },
   {
    "speaker": "Them",
    "start": 58,
    "end": 73,
    "text": "Got it. So it sounds like the real issue isn't the timeline itself. It's that you're missing information. You don't know what Lena needs or by when, and you don't know how firm July is."
   },
   {
    "speaker": "Me",
    "start": 73,
    "end": 75,
    "text": "I mean, yeah, like, that's fair."
   },
   {
    "speaker": "Me",
    "start": 75,
    "end": 77,
    "text": "I guess that's it."
   },
   {
    "speaker": "Me",
    "start": 77,
    "end": 80,
    "text": "I just hadn't thought of it that way."
   },
   {
    "speaker": "Them",
    "start": 80,
    "end": 82,
    "text": "What's stopping you from asking?"
   },
   {
    "speaker": "Them",
    "start": 82,
    "end": 85,
    "text": "Lena's pretty approachable, as far as I know."
   },
   {
    "speaker": "Me",
    "start": 85,
    "end": 86,
    "text": "Yeah, she is."
   },
   {
    "speaker": "Me",
    "start": 86,
    "end": 91,
    "text": "It's more that everyone's busy and I don't want to bother people."
   },
   {
    "speaker": "Them",
    "start": 91,
    "end": 98,
    "text": "Understandable. But a two-minute question now could save you a week of work on the wrong thing."
   },
   {
    "speaker": "Me",
    "start": 98,
    "end": 107,
    "text": "Uh, yeah. I kind of feel like I should be able to, like, figure out the priorities on my own by now."
   },
   {
    "speaker": "Them",
    "start": 107,
    "end": 118,
    "text": "I hear that. But prioritising well depends on information you don't have yet. Getting it isn't a sign you can't do your job. It's part of doing it."
   },
   {
    "speaker": "Me",
    "start": 118,
    "end": 123,
    "text": "Right. I just don't want to be the person who pesters everyone, like, asking what to do."
   },
   {
    "speaker": "Me",
    "start": 123,
    "end": 125,
    "text": "You know what I mean?"
   },
   {
    "speaker": "Them",
    "start": 125,
    "end": 139,
    "text": "I do. But there's a difference between asking someone what to do and asking them what they need. Asking Lena what she needs and by when isn't handing her your decision. It's getting the input to make it."
   },
   {
    "speaker": "Them",
    "start": 139,
    "end": 141,
    "text": "Does that distinction make sense?"
   },
   {
    "speaker": "Me",
    "start": 141,
    "end": 144,
    "text": "Yeah. Yeah, it does. That helps."
   },
   {
    "speaker": "Them",
    "start": 144,
    "end": 144,
    "text": "What else is on your mind?"
   },
   {
    "speaker": "Me",
    "start": 144,
    "end": 149,
    "text": "Um, this is maybe a dumb idea, but I've kind of been thinking we should stop the Friday demos."
   },
   {
    "speaker": "Me",
    "start": 149,
    "end": 154,
    "text": "They take a lot of prep time and I'm not sure anyone really watches them."
   },
   {
    "speaker": "Them",
    "start": 154,
    "end": 156,
    "text": "Interesting. What would replace them?"
   },
   {
    "speaker": "Me",
    "start": 156,
    "end": 158,
    "text": "I don't know, like, nothing?"
   },
   {
    "speaker": "Me",
    "start": 158,
    "end": 164,
    "text": "Maybe a written update? I haven't, like, thought it through that far."
   },
   {
    "speaker": "Them",
    "start": 164,
    "end": 167,
    "text": "Okay. Here's one thing to consider, though."
   },
   {
    "speaker": "Me",
    "start": 167,
    "end": 170,
    "text": "Sure, go ahead."
   },
   {
    "speaker": "Them",
    "start": 170,
    "end": 175,
    "text": "Nadia uses the Friday demos when she presents our group's progress to leadership every month."
   },
   {
    "speaker": "Them",
    "start": 175,
    "end": 177,
    "text": "They're her main source."
   },
   {
    "speaker": "Me",
    "start": 177,
    "end": 181,
    "text": "Oh. I mean, I didn't, like, know that."
   },
   {
    "speaker": "Them",
    "start": 181,
    "end": 184,
    "text": "Yeah, it's not obvious from the outside."
   },
   {
    "speaker": "Them",
    "start": 184,
    "end": 187,
    "text": "She pulls clips and screenshots from them."
   },
   {
    "speaker": "Them",
    "start": 187,
    "end": 190,
    "text": "And leadership likes seeing real product."
   },
   {
    "speaker": "Them",
    "start": 190,
    "end": 191,
    "text": "So."
   },
   {
    "speaker": "Me",
    "start": 191,
    "end": 196,
    "text": "Huh. Okay, so stopping them would actually make her job a lot harder."
   },
   {
    "speaker": "Them",
    "start": 196,
    "end": 214,
    "text": "Right. And that's the thing with processes like this. They can look like overhead from one side and still serve a purpose somewhere else. That doesn't mean they can't change. It means the change has to account for who relies on them."
   },
   {
    "speaker": "Me",
    "start": 214,
    "end": 220,
    "text": "Yeah. I was kind of only thinking about my side of it, honestly."
   },
   {
    "speaker": "Them",
    "start": 220,
    "end": 232,
    "text": "That's normal. When you bring a proposal like that, come with the full picture: who loses what if we stop, and what replaces it for them. Then it's a real proposal."
   },
   {
    "speaker": "Me",
    "start": 232,
    "end": 235,
    "text": "That makes sense. I'll do that."
   },
   {
    "speaker": "Them",
    "start": 235,
    "end": 237,
    "text": "Anything else you want to cover?"
   },
   {
    "speaker": "Me",
    "start": 237,
    "end": 242,
    "text": "Um, no, I think that's it. Sorry, I didn't have a more structured list today."
   },
   {
    "speaker": "Them",
    "start": 242,
    "end": 252,
    "text": "No need to apologise. One suggestion, though: five minutes before each one-on-one, jot down the topics you want to cover. You'll get more out of this time."
   },
   {
    "speaker": "Me",
    "start": 252,
    "end": 255,
    "text": "Yeah, that's a good idea. I'll try that."
   },
   {
    "speaker": "Them",
    "start": 255,
    "end": 263,
    "text": "Great. So two action items: you'll talk to Lena this week about what she needs from the API work and by when, and you'll think the Friday demo idea through."
   },
   {
    "speaker": "Me",
    "start": 263,
    "end": 264,
    "text": "Yep, sounds good."
   },
   {
    "speaker": "Them",
    "start": 264,
    "end": 265,
    "text": "Great. Talk soon."
   }
  ],
  "summary": "## Updates\n- The database cut-over of the migration may slip from the end of Q2 to July, on Priya's unofficial estimate.\n- Unclear whether to prioritise the data validation scripts or the API work Lena needs.\n\n## Discussion Highlights\n- The real issue is missing information, not the timeline itself.\n- Asking others what they need is different from asking them what to do.\n- Proposed stopping the Friday demos to save prep time.\n- Pushback: Nadia uses the demos to present the group's progress to leadership.\n- Advice: bring the full picture to a proposal, who loses what and what replaces it.\n\n## Action Items\n- Talk to Lena this week about what she needs from the API work and by when.\n- Think the Friday demo proposal through before raising it again.\n- Jot down topics five minutes before future one-on-ones.",
  "insights": {
   "fillerWords": {
    "totalCount": 18,
    "countPerMinute": 4.0,
    "assessment": "moderate",
    "comparisonNote": "About 4 filler words per minute, with \"like\" and \"kind of\" the most frequent. Pausing instead of filling the silence would make you sound more measured and confident.",
    "instances": [
     {
      "id": "fw1",
      "word": "um",
      "timestamp": 10,
      "surroundingText": "honestly. Um, there's no formal agenda"
     },
     {
      "id": "fw2",
      "word": "like",
      "timestamp": 10,
      "surroundingText": "no formal agenda, like, things are fine"
     },
     {
      "id": "fw3",
      "word": "kind of",
      "timestamp": 24,
      "surroundingText": "So the migration. It's kind of"
     },
     {
      "id": "fw4",
      "word": "like",
      "timestamp": 24,
      "surroundingText": "It's kind of, like, the timeline keeps"
     },
     {
      "id": "fw5",
      "word": "um",
      "timestamp": 44,
      "surroundingText": "Um, well, I don't know whether"
     },
     {
      "id": "fw6",
      "word": "I mean",
      "timestamp": 73,
      "surroundingText": "I mean, yeah, like, that's fair"
     },
     {
      "id": "fw7",
      "word": "like",
      "timestamp": 73,
      "surroundingText": "I mean, yeah, like, that's fair"
     },
     {
      "id": "fw8",
      "word": "uh",
      "timestamp": 98,
      "surroundingText": "Uh, yeah. I kind of feel"
     },
     {
      "id": "fw9",
      "word": "kind of",
      "timestamp": 98,
      "surroundingText": "I kind of feel like I should"
     },
     {
      "id": "fw10",
      "word": "like",
      "timestamp": 98,
      "surroundingText": "able to, like, figure out the priorities"
     },
     {
      "id": "fw11",
      "word": "like",
      "timestamp": 118,
      "surroundingText": "pesters everyone, like, asking what to do"
     },
     {
      "id": "fw12",
      "word": "um",
      "timestamp": 144,
      "surroundingText": "Um, this is maybe a dumb idea"
     },
     {
      "id": "fw13",
      "word": "kind of",
      "timestamp": 144,
      "surroundingText": "I've kind of been thinking we should"
     },
     {
      "id": "fw14",
      "word": "like",
      "timestamp": 156,
      "surroundingText": "I don't know, like, nothing?"
     },
     {
      "id": "fw15",
      "word": "like",
      "timestamp": 164,
      "surroundingText": "I haven't, like, thought it through"
     },
     {
      "id": "fw16",
      "word": "I mean",
      "timestamp": 175,
      "surroundingText": "Oh. I mean, I didn't know"
     },
     {
      "id": "fw17",
      "word": "like",
      "timestamp": 175,
      "surroundingText": "I didn't, like, know that"
     },
     {
      "id": "fw18",
      "word": "kind of",
      "timestamp": 214,
      "surroundingText": "I was kind of only thinking about"
     }
    ]
   },
   "agendaSetting": {
    "hadAgenda": false,
    "agendaMoment": {
     "timestamp": 10.0,
     "text": "Yeah, so I wanted to talk through a few things. I'm not sure where to start, honestly. Um, there's no formal agenda, like, things are fine. Some stuff has just been bothering me.",
     "clarity": "none"
    },
    "assessment": "missing",
    "suggestion": "When asked what you wanted to dig into, you deflected and handed control back to your manager. Two or three bullet points prepared in advance would let you drive the conversation."
   },
   "meetingClose": {
    "hadSummary": false,
    "hadActionItems": false,
    "hadNextSteps": false,
    "closeMoment": {
     "timestamp": 259.0,
     "text": "Yep, sounds good."
    },
    "actionItems": [
     {
      "id": "ai1",
      "text": "Talk to Lena this week to clarify what she needs from the API work and by when.",
      "timestamp": 255.0
     },
     {
      "id": "ai2",
      "text": "Think the Friday demo proposal through: who loses what, and what replaces it.",
      "timestamp": 259.0
     }
    ],
    "assessment": "abrupt",
    "suggestion": "Your manager did all the closing work while you agreed. Own the recap next time: say the action items back in your own words."
   },
   "recommendations": [
    {
     "id": "rec1",
     "type": "pattern",
     "priority": 1,
     "title": "Stop Undermining Your Own Ideas",
     "body": "At 2:24 you introduced the Friday-demo proposal as \"maybe a dumb idea\". Leading with self-deprecation tells the listener to discount what follows. State the idea plainly and let it stand on its merits.",
     "icon": "exclamationmark.bubble",
     "style": "warning",
     "timestamp": 144,
     "actionLabel": "Hear the moment",
     "actionType": "play"
    },
    {
     "id": "rec2",
     "type": "tip",
     "priority": 2,
     "title": "Pair Every Problem With a Proposal",
     "body": "You raised the shifting timeline and the prioritisation confusion without a proposal for either. Even a tentative suggestion turns a complaint into a decision your manager can help with.",
     "icon": "arrow.up.right",
     "style": "growth"
    },
    {
     "id": "rec3",
     "type": "affirmation",
     "priority": 3,
     "title": "Great Receptivity When Challenged",
     "body": "At 3:11, when the demos turned out to matter to a colleague, you acknowledged the blind spot without getting defensive. That openness builds trust and makes your next proposal stronger.",
     "icon": "star.fill",
     "style": "positive",
     "timestamp": 191,
     "actionLabel": "Hear the moment",
     "actionType": "play"
    },
    {
     "id": "rec4",
     "type": "insight",
     "priority": 4,
     "title": "Reframe 'Asking' as 'Unblocking'",
     "body": "At 1:58 you worried about pestering people. Reaching out to clarify priorities is unblocking your work, not dependency. Asking what others need is how good prioritisation happens.",
     "icon": "lightbulb",
     "style": "growth",
     "timestamp": 118,
     "actionLabel": "Hear the moment",
     "actionType": "play"
    }
   ],
   "dynamicBlocks": []
  }
 },
 "presentation": {
  "segments": [
   {
    "speaker": "Me",
    "start": 0,
    "end": 5.82,
    "text": "Hi everyone. I'm on the notifications team, and I have a quick update."
   },
   {
    "speaker": "Me",
    "start": 6.44,
    "end": 17.74,
    "text": "So I want to walk you through something we shipped last month. It should only take a few minutes, and then I'm happy to take questions."
   },
   {
    "speaker": "Me",
    "start": 17.74,
    "end": 25.66,
    "text": "So, you know, the problem was kind of simple to describe. Our notification settings were, like, a mess."
   },
   {
    "speaker": "Me",
    "start": 25.66,
    "end": 32.18,
    "text": "The settings page had forty-seven individual toggles, grouped by system category."
   },
   {
    "speaker": "Me",
    "start": 32.84,
    "end": 45.76,
    "text": "Categories that made sense to us as engineers, but not to users. Nobody knew which toggle controlled which email, so people turned everything off or left everything on."
   },
   {
    "speaker": "Me",
    "start": 45.76,
    "end": 51.64,
    "text": "And that showed up in support. We were getting about twelve thousand tickets a month about notifications."
   },
   {
    "speaker": "Me",
    "start": 51.64,
    "end": 58.24,
    "text": "That's a lot of people writing in to ask why they got an email, or why they didn't."
   },
   {
    "speaker": "Me",
    "start": 58.24,
    "end": 74.49,
    "text": "At the same time the unsubscribe rate on transactional emails kept rising. Those are the emails people actually need, password resets and invoices. Unsubscribe from everything and you miss those too."
   },
   {
    "speaker": "Me",
    "start": 74.49,
    "end": 75.09,
    "text": "So."
   },
   {
    "speaker": "Me",
    "start": 75.09,
    "end": 81.61,
    "text": "What we built is called smart notification profiles."
   },
   {
    "speaker": "Me",
    "start": 82.25,
    "end": 86.71,
    "text": "Instead of forty-seven toggles, you start by picking one of three presets."
   },
   {
    "speaker": "Me",
    "start": 86.99,
    "end": 91.17,
    "text": "Essential only, which is just security and billing."
   },
   {
    "speaker": "Me",
    "start": 91.83,
    "end": 101.19,
    "text": "Work hours, which delivers everything from eight a.m. to six p.m. in your local time and holds the rest until morning."
   },
   {
    "speaker": "Me",
    "start": 101.73,
    "end": 105.75,
    "text": "And everything, which is basically the old behaviour."
   },
   {
    "speaker": "Me",
    "start": 106.23,
    "end": 108.97,
    "text": "From any preset you can customise."
   },
   {
    "speaker": "Me",
    "start": 109.39,
    "end": 115.05,
    "text": "So if work hours is almost right, you tweak the two things you care about and you're done."
   },
   {
    "speaker": "Me",
    "start": 115.77,
    "end": 123.07,
    "text": "We also added a channel preference per notification type, so you can get mentions in chat but billing by email."
   },
   {
    "speaker": "Me",
    "start": 123.51,
    "end": 129.05,
    "text": "That was the number one request in the feedback we collected."
   },
   {
    "speaker": "Me",
    "start": 129.53,
    "end": 131,
    "text": "Quick credits."
   },
   {
    "speaker": "Me",
    "start": 131,
    "end": 147.55,
    "text": "Um, Priya built the unified routing layer underneath all of this. We had three separate dispatch services, each with its own rules, and she pulled them into one layer that knows your profile. None of this works without it."
   },
   {
    "speaker": "Me",
    "start": 148.21,
    "end": 159.39,
    "text": "And Daniel ran seven or eight usability tests, like, with real customers. That's how we landed on three presets instead of five."
   },
   {
    "speaker": "Me",
    "start": 160.15,
    "end": 167.41,
    "text": "So, results. We went to general availability on January fifteenth, so we have about five to six weeks of data."
   },
   {
    "speaker": "Me",
    "start": 168.05,
    "end": 177.63,
    "text": "Notification tickets are down thirty-eight percent. That's about forty-five hundred fewer a month, from twelve thousand to around seventy-five hundred."
   },
   {
    "speaker": "Me",
    "start": 178.17,
    "end": 190.19,
    "text": "The unsubscribe rate on transactional emails dropped from eight point two percent to three point one percent, so people keep the emails they need."
   },
   {
    "speaker": "Me",
    "start": 190.77,
    "end": 197,
    "text": "And daily active users touching the notification settings went up three times."
   },
   {
    "speaker": "Me",
    "start": 197,
    "end": 207,
    "text": "Which tells us people aren't avoiding the page anymore. They come in, pick a profile, adjust, and leave."
   },
   {
    "speaker": "Me",
    "start": 207,
    "end": 209,
    "text": "So that's cool."
   },
   {
    "speaker": "Me",
    "start": 209,
    "end": 213.02,
    "text": "Next month, like, we're working on three things."
   },
   {
    "speaker": "Me",
    "start": 213.02,
    "end": 225.66,
    "text": "First, quiet hours, so you can mute everything outside a window you choose, on top of your profile."
   },
   {
    "speaker": "Me",
    "start": 226.32,
    "end": 234.72,
    "text": "Second, notification analytics for workspace admins, so they can see what their team receives."
   },
   {
    "speaker": "Me",
    "start": 234.72,
    "end": 247.62,
    "text": "For example, if eighty percent of a workspace mutes a notification type, that's a signal it isn't useful, and admins can act on it."
   },
   {
    "speaker": "Me",
    "start": 248.4,
    "end": 260.84,
    "text": "And third, we're in early scoping on notification bundling, like grouping ten related pings into one digest instead of ten interruptions."
   },
   {
    "speaker": "Me",
    "start": 261.2,
    "end": 265.32,
    "text": "We're hoping to have a prototype by end of March."
   },
   {
    "speaker": "Me",
    "start": 266,
    "end": 271.82,
    "text": "That's it from me. Thanks, everyone. Happy to take questions if we have time."
   }
  ],
  "summary": "## What Shipped\n- Smart notification profiles with three presets: *Essential Only*, *Work Hours* and *Everything*.\n- Any preset can be customised.\n- A channel preference per notification type.\n- Priya built the unified routing layer; Daniel ran the usability tests.\n\n## Results (~6 Weeks Post-Launch)\n- Notification tickets down 38% (about 4,500 fewer a month).\n- Transactional unsubscribe rate from 8.2% to 3.1%.\n- 3x more daily active users in the notification settings.\n\n## What's Next\n- Quiet hours.\n- Notification analytics for workspace admins.\n- Early scoping of notification bundling, prototype by end of March.",
  "insights": {
   "fillerWords": {
    "totalCount": 8,
    "countPerMinute": 1.8,
    "assessment": "low",
    "comparisonNote": "About 1.8 filler words per minute over a 4.5-minute presentation: low and not distracting. The cluster at the opening (0:17) is the most noticeable moment.",
    "instances": [
     {
      "id": "fw-p1",
      "word": "you know",
      "timestamp": 17,
      "surroundingText": "So, you know, the problem was"
     },
     {
      "id": "fw-p2",
      "word": "kind of",
      "timestamp": 17,
      "surroundingText": "the problem was kind of simple to describe"
     },
     {
      "id": "fw-p3",
      "word": "like",
      "timestamp": 22,
      "surroundingText": "settings were, like, a mess"
     },
     {
      "id": "fw-p4",
      "word": "basically",
      "timestamp": 101,
      "surroundingText": "which is basically the old behaviour"
     },
     {
      "id": "fw-p5",
      "word": "um",
      "timestamp": 131,
      "surroundingText": "Um, Priya built the unified routing layer"
     },
     {
      "id": "fw-p6",
      "word": "like",
      "timestamp": 148,
      "surroundingText": "usability tests, like, with real customers"
     },
     {
      "id": "fw-p7",
      "word": "like",
      "timestamp": 213,
      "surroundingText": "Next month, like, we're working on"
     },
     {
      "id": "fw-p8",
      "word": "like",
      "timestamp": 248,
      "surroundingText": "bundling, like grouping ten related pings"
     }
    ]
   },
   "agendaSetting": {
    "hadAgenda": true,
    "agendaMoment": {
     "timestamp": 6.0,
     "text": "I want to walk you through something we shipped last month. It should only take a few minutes, and then I'm happy to take questions.",
     "clarity": "implicit"
    },
    "assessment": "weak",
    "suggestion": "You signalled the topic and the time, but gave no roadmap of the talk. Open with an explicit structure: the problem, what shipped, the results and what's next."
   },
   "meetingClose": {
    "hadSummary": false,
    "hadActionItems": false,
    "hadNextSteps": true,
    "closeMoment": {
     "timestamp": 261.0,
     "text": "Thanks, everyone. Happy to take questions if we have time."
    },
    "actionItems": [],
    "assessment": "weak",
    "suggestion": "The close trailed off. Recap the three headline figures, make one specific ask of the room, and invite questions with confidence."
   },
   "recommendations": [
    {
     "id": "rec-p1",
     "type": "affirmation",
     "priority": 1,
     "title": "Exceptional Data-Driven Storytelling",
     "body": "You backed the story with specific, contrasting metrics: tickets from 12,000 to about 7,500, unsubscribes from 8.2% to 3.1%, and 3x more people using the settings. Keep anchoring claims in numbers like these.",
     "icon": "chart.bar.fill",
     "style": "positive",
     "timestamp": 168,
     "actionLabel": "Hear the moment",
     "actionType": "play"
    },
    {
     "id": "rec-p2",
     "type": "pattern",
     "priority": 2,
     "title": "You're Underselling Strong Wins",
     "body": "\"So that's cool\" followed one of the biggest results of the quarter. Name the impact instead: what the numbers mean for customers and for the team.",
     "icon": "arrow.up.right.circle",
     "style": "growth",
     "timestamp": 207,
     "actionLabel": "Hear the moment",
     "actionType": "play"
    },
    {
     "id": "rec-p3",
     "type": "tip",
     "priority": 3,
     "title": "Replace Hedges With Confident Commitments",
     "body": "\"We're hoping to have a prototype\" sounds unsure. Say \"we're targeting\" or \"we're planning\" the end of March, so the roadmap sounds owned.",
     "icon": "checkmark.seal",
     "style": "growth",
     "timestamp": 261,
     "actionLabel": "Hear the moment",
     "actionType": "play"
    },
    {
     "id": "rec-p4",
     "type": "affirmation",
     "priority": 4,
     "title": "Outstanding Team Recognition",
     "body": "You named both colleagues and said exactly what each contributed: the routing layer and the usability tests. Specific credit like this motivates people and shows leadership.",
     "icon": "person.2.fill",
     "style": "positive",
     "timestamp": 131,
     "actionLabel": "Hear the moment",
     "actionType": "play"
    }
   ],
   "dynamicBlocks": []
  }
 }
})json";
}

}  // namespace tessarine::DemoData
